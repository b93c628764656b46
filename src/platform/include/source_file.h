/*
 * source_file.h: opening a photo to decode it.  Decoding otherwise uses
 * only the standard library, but fopen cannot tell a photo from a FIFO
 * (whose opening waits for a writer, for ever) or a device.  One source
 * file per platform defines it: posix/source_file_posix.cpp and
 * win32/source_file_win32.cpp.
 */
#ifndef REJPEG_SOURCE_FILE_H
#define REJPEG_SOURCE_FILE_H

#include <stdio.h>

#include "copy_dates.h"

/* The file at path, open for reading in binary mode, as fopen(path, "rb")
 * gives it, with its dates in *dates, read before it is read itself
 * (known is 0 when they cannot be had); NULL when it cannot be opened,
 * with *no_file_left 1 when that is for want of descriptors (the caller
 * may give some back and try again).  On Linux also NULL, at once, for
 * whatever is not a regular file. */
FILE *open_source_file(const char *path, copy_dates *dates, int *no_file_left);

#endif /* REJPEG_SOURCE_FILE_H */
