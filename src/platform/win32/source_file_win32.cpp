/*
 * source_file_win32.cpp: on Windows a photo is opened as the runtime
 * opens any file, and dated through its handle.
 */
#include "source_file.h"

#include <errno.h>

#include "file_dates.h"

FILE *open_source_file(const char *path, copy_dates *dates, int *no_file_left)
{
  FILE *file = fopen(path, "rb");
  /* The runtime's table of files may be full of the batch's copies. */
  *no_file_left = file == NULL && errno == EMFILE;
  if (file != NULL)
    read_file_dates(file, dates);
  return file;
}
