/*
 * console_win32.cpp: the Windows console reads the texts in code page
 * 936, so they are never converted, and the names between them and in
 * the messages are shown in it too; the runtime is told not to expand
 * wildcards in the arguments, so that a folder argument reaches main
 * exactly as typed (see console.h).
 */
#include "console.h"

#include <windows.h>

#include "ansi_names.h"
#include "held_texts.h"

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
 * code page 936 into shown of size bytes, '?' for each character that
 * code page lacks, never a best fit (ansi_names.h).  A character takes at
 * most two bytes there, and one byte at least in the ANSI code page. */
static void show_in_texts_code_page(const char *text, char *shown, size_t size)
{
  WCHAR wide[MAX_PATH * 8];
  if (GetACP() == TEXTS_CODE_PAGE ||
      MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MAX_PATH * 8) == 0) {
    size_t n = strnlen(text, size - 1);
    memcpy(shown, text, n);
    shown[n] = '\0';
    return;
  }
  name_in_code_page(TEXTS_CODE_PAGE, wide, shown, size);
}

void print_entry_name(const char *entry_format, const char *name)
{
  char shown[MAX_PATH * 6];
  show_in_texts_code_page(name, shown, sizeof(shown));
  print_text(entry_format, shown);
}

void show_message_names(const char *message, char *shown, size_t size)
{
  show_in_texts_code_page(message, shown, size);
}

void prepare_console(void)
{
  prepare_held_texts();
}

void write_error_line(const char *line, size_t size)
{
  fwrite(line, 1, size, stderr);
}
