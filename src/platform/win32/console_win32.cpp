/*
 * console_win32.cpp: the Windows side of the platform layer.  The console
 * reads the texts in code page 936, so they are never converted; and the
 * runtime is told not to expand wildcards in the arguments, so that a
 * folder argument reaches main exactly as typed.
 */
#include "dir_api.h"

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
