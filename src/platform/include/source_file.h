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
 * (known is 0 when they cannot be had); NULL when it cannot be opened.  On
 * Linux also NULL, at once, for whatever is not a regular file.  When no
 * descriptor is left, the batch of copies gives its own back and the
 * opening is tried once more. */
FILE *open_source_file(const char *path, copy_dates *dates);

#endif /* REJPEG_SOURCE_FILE_H */
