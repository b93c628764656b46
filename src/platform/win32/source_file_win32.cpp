/*
 * source_file_win32.cpp: on Windows a photo is opened as the runtime
 * opens any file.
 */
#include "source_file.h"

FILE *open_source_file(const char *path)
{
  return fopen(path, "rb");
}
