/*
 * source_file_win32.cpp: on Windows a photo is opened as the runtime
 * opens any file, and dated through its handle.
 */
#include "source_file.h"

#include <errno.h>

#include "file_dates.h"
#include "temporary_copy.h"

FILE *open_source_file(const char *path, copy_dates *dates)
{
  FILE *file = fopen(path, "rb");
  /* The runtime's table of files may be full of the batch's copies. */
  if (file == NULL && errno == EMFILE && give_back_open_files())
    file = fopen(path, "rb");
  if (file != NULL)
    read_file_dates(file, dates);
  return file;
}
