/*
 * console_win32.cpp: the Windows console reads the texts in code page
 * 936, so they are never converted, and the names between them and in
 * the messages are shown in it too; the runtime is told not to expand
 * wildcards in the arguments, so that a folder argument reaches main
 * exactly as typed (see console.h).
 */
#include "console.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

extern "C" {
int _dowildcard = 0; /* read by the mingw-w64 runtime before main */
}

#define TEXTS_CODE_PAGE 936

int console_wants_utf8(void)
{
  return 0;
}

/* text, in the ANSI code page (UTF-8 under the program's manifest), in
 * code page 936 into shown of size bytes: one character at a time, '?'
 * for each that code page lacks, never a best fit.  A character takes at
 * most two bytes there, and one byte at least in the ANSI code page. */
static void show_in_texts_code_page(const char *text, char *shown, size_t size)
{
  size_t n = strlen(text);
  if (GetACP() == TEXTS_CODE_PAGE || n >= 2048) {
    n = n < size ? n : size - 1;
    memcpy(shown, text, n);
    shown[n] = '\0';
    return;
  }
  WCHAR wide[2048];
  int units = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 2048);
  size_t used = 0;
  for (int at = 0; at + 1 < units;) {
    int pair = wide[at] >= 0xD800 && wide[at] <= 0xDBFF && wide[at + 1] >= 0xDC00 &&
               wide[at + 1] <= 0xDFFF;
    int count = pair ? 2 : 1;
    char bytes[4];
    BOOL defaulted = FALSE;
    int k = WideCharToMultiByte(TEXTS_CODE_PAGE, WC_NO_BEST_FIT_CHARS, wide + at, count, bytes,
                                sizeof(bytes), NULL, &defaulted);
    at += count;
    if (k <= 0 || defaulted) {
      bytes[0] = '?';
      k = 1;
    }
    if (used + (size_t)k >= size)
      break;
    memcpy(shown + used, bytes, (size_t)k);
    used += (size_t)k;
  }
  shown[used] = '\0';
}

void print_entry_name(const char *entry_format, const char *name)
{
  char shown[MAX_PATH * 6];
  show_in_texts_code_page(name, shown, sizeof(shown));
  printf(entry_format, shown);
}

void show_message_names(const char *message, char *shown, size_t size)
{
  show_in_texts_code_page(message, shown, size);
}

void prepare_console(void)
{
}

void write_error_line(const char *line, size_t size)
{
  fwrite(line, 1, size, stderr);
}
