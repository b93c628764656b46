/*
 * process_win32.cpp: process set-up of the Windows program.  The console
 * reads the texts in code page 936, so they are never converted; and the
 * runtime is told not to expand wildcards in the arguments, so that a
 * folder argument reaches main exactly as typed.
 */
#include "platform.h"

extern "C" {
int _dowildcard = 0; /* read by the mingw-w64 runtime before main */
}

int console_wants_utf8(void)
{
  return 0;
}

void prepare_picture_heap(void)
{
}
