/*
 * console_win32.cpp: the Windows console reads the texts in code page 936,
 * so they are never converted.
 */
#include "dir_api.h"

int console_wants_utf8(void)
{
  return 0;
}
