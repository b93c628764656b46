/*
 * copy_dates.h: a copy carries its photo's dates.  Nothing of the photo's
 * markers is kept, so its file dates are the only dates a copy can have,
 * and galleries sort by them.  One source file per platform reads and
 * sets them: posix/copy_dates_posix.cpp and win32/copy_dates_win32.cpp.
 */
#ifndef REJPEG_COPY_DATES_H
#define REJPEG_COPY_DATES_H

#include <stdint.h>
#include <stdio.h>

struct file_date {
  int64_t seconds;     /* since 1970-01-01 00:00 UTC, negative before */
  int32_t nanoseconds; /* within the second, 0 to 999999999 */
};

struct copy_dates {
  int known;          /* 1 when read from the source, 0 when it could not be */
  file_date modified; /* last written */
  file_date accessed; /* last read; set on Linux only */
  file_date created;  /* created; read and set on Windows only */
};

/* Gives the copy open on file (the system's handle: a descriptor, a
 * HANDLE) the dates, once everything written to it has reached the file,
 * so no later write changes them.  Nothing is done when the dates are not
 * known, and a date the file system refuses is left as it is, silently:
 * the copy is whole all the same.  (A photo's dates are read when it is
 * opened: source_file.h.) */
void set_copy_dates(intptr_t file, const copy_dates *dates);

#endif /* REJPEG_COPY_DATES_H */
