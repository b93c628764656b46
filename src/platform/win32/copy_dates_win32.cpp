/*
 * copy_dates_win32.cpp: the last-write and creation times, through the
 * files' handles (see copy_dates.h).  The system counts in 100-nanosecond
 * ticks since 1601, so a date reaches a copy to a tenth of a microsecond.
 */
#include "copy_dates.h"
#include "file_dates.h"

#include <windows.h>

#include <io.h>

#define TICKS_PER_SECOND 10000000
#define SECONDS_FROM_1601_TO_1970 11644473600LL

static file_date date_of(const FILETIME &time)
{
  uint64_t ticks = ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
  file_date date;
  date.seconds = (int64_t)(ticks / TICKS_PER_SECOND) - SECONDS_FROM_1601_TO_1970;
  date.nanoseconds = (int32_t)(ticks % TICKS_PER_SECOND) * 100;
  return date;
}

/* 0 when the date lies before 1601, which a FILETIME cannot hold. */
static int time_of(const file_date &date, FILETIME *time)
{
  if (date.seconds < -SECONDS_FROM_1601_TO_1970)
    return 0;
  uint64_t ticks = (uint64_t)(date.seconds + SECONDS_FROM_1601_TO_1970) * TICKS_PER_SECOND +
                   (uint64_t)date.nanoseconds / 100;
  time->dwLowDateTime = (DWORD)ticks;
  time->dwHighDateTime = (DWORD)(ticks >> 32);
  return 1;
}

void read_file_dates(FILE *source, copy_dates *dates)
{
  FILETIME created, accessed, written;
  HANDLE file = (HANDLE)_get_osfhandle(_fileno(source));
  dates->known = file != INVALID_HANDLE_VALUE && GetFileTime(file, &created, &accessed, &written);
  if (!dates->known)
    return;
  dates->modified = date_of(written);
  dates->accessed = date_of(accessed);
  dates->created = date_of(created);
}

void set_copy_dates(intptr_t file, const copy_dates *dates)
{
  FILETIME created, written;
  if (!dates->known || !time_of(dates->created, &created) || !time_of(dates->modified, &written))
    return;
  SetFileTime((HANDLE)file, &created, NULL, &written); /* refused: today's dates stay */
}
