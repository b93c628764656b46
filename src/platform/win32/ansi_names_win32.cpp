/*
 * ansi_names_win32.cpp: names between UTF-16 and the ANSI code page
 * (ansi_names.h).
 */
#include "ansi_names.h"

#include <string.h>

/* One character (one unit, or a surrogate pair) converted without a best
 * fit: its bytes at out, of room bytes; 0 when it does not convert. */
static int convert_character(UINT code_page, const WCHAR *unit, int units, char *out, int room)
{
  BOOL defaulted = FALSE;
  /* UTF-8 takes neither the flag nor the default's report: it fails
   * instead, on a lone surrogate, the one thing it cannot convert. */
  int utf8 = code_page == CP_UTF8;
  int n = WideCharToMultiByte(code_page, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, unit,
                              units, out, room, NULL, utf8 ? NULL : &defaulted);
  return n > 0 && !defaulted ? n : 0;
}

int ansi_name_of(const WCHAR *wide, char *name, size_t size)
{
  return name_in_code_page(GetACP(), wide, name, size);
}

int name_in_code_page(UINT code_page, const WCHAR *wide, char *name, size_t size)
{
  size_t used = 0;
  int whole = 1;
  for (const WCHAR *at = wide; *at != 0;) {
    int units = at[0] >= 0xD800 && at[0] <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF ? 2 : 1;
    char bytes[8];
    int n = convert_character(code_page, at, units, bytes, sizeof(bytes));
    at += units;
    if (n == 0) {
      whole = 0;
      bytes[0] = '?';
      n = 1;
    }
    if (used + (size_t)n >= size) {
      name[0] = '\0';
      return 0;
    }
    memcpy(name + used, bytes, (size_t)n);
    used += (size_t)n;
  }
  name[used] = '\0';
  return whole;
}

int wide_name_of(const char *name, WCHAR *wide, size_t count)
{
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, (int)count) > 0;
}
