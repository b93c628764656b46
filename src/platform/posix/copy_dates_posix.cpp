/*
 * copy_dates_posix.cpp: the modification and access times, to the
 * nanosecond, through the open descriptors (see copy_dates.h).  Linux
 * keeps no creation time that a program may set.
 */
#include "copy_dates.h"
#include "stat_dates.h"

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

void copy_dates_from_stat(const struct stat *st, copy_dates *dates)
{
  dates->known = 1;
  dates->modified = date_of(st->st_mtim);
  dates->accessed = date_of(st->st_atim);
  dates->created = file_date();
}

void set_copy_dates(intptr_t file, const copy_dates *dates)
{
  if (!dates->known)
    return;
  struct timespec times[2] = {time_of(dates->accessed), time_of(dates->modified)};
  futimens((int)file, times); /* refused: the copy keeps today's dates */
}
