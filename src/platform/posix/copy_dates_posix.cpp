/*
 * copy_dates_posix.cpp: the modification and access times, to the
 * nanosecond, through the open descriptors (see copy_dates.h).  Linux
 * keeps no creation time that a program may set.
 */
#include "copy_dates.h"

#include <fcntl.h>
#include <sys/stat.h>

static file_date date_of(const struct timespec &time)
{
  file_date date;
  date.seconds = (int64_t)time.tv_sec;
  date.nanoseconds = (int32_t)time.tv_nsec;
  return date;
}

static struct timespec time_of(const file_date &date)
{
  struct timespec time;
  time.tv_sec = (time_t)date.seconds;
  time.tv_nsec = (long)date.nanoseconds;
  return time;
}

void read_copy_dates(FILE *source, copy_dates *dates)
{
  struct stat st;
  dates->known = fstat(fileno(source), &st) == 0;
  if (!dates->known)
    return;
  dates->modified = date_of(st.st_mtim);
  dates->accessed = date_of(st.st_atim);
  dates->created = file_date();
}

void set_copy_dates(FILE *copy, const copy_dates *dates)
{
  if (!dates->known || fflush(copy) != 0)
    return;
  struct timespec times[2] = {time_of(dates->accessed), time_of(dates->modified)};
  futimens(fileno(copy), times); /* refused: the copy keeps today's dates */
}
