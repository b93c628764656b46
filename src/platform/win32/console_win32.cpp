/*
 * console_win32.cpp: the Windows console reads the texts in code page
 * 936, so they are never converted; the runtime is told not to expand
 * wildcards in the arguments, so that a folder argument reaches main
 * exactly as typed (see console.h).
 */
#include "console.h"

#include "held_texts.h"

#include <stdio.h>

extern "C" {
int _dowildcard = 0; /* read by the mingw-w64 runtime before main */
}

int console_wants_utf8(void)
{
  return 0;
}

void print_entry_name(const char *entry_format, const char *name)
{
  /* The system lists names in its ANSI code page, as the console reads
   * them. */
  print_text(entry_format, name);
}

void prepare_console(void)
{
  prepare_held_texts();
}

void write_error_line(const char *line, size_t size)
{
  fwrite(line, 1, size, stderr);
}
