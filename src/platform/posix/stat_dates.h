/*
 * stat_dates.h: a photo's dates from what fstat said of it, so that one
 * look at an open photo serves both to check it and to date its copy
 * (source_file_posix.cpp).
 */
#ifndef REJPEG_STAT_DATES_H
#define REJPEG_STAT_DATES_H

#include <sys/stat.h>

#include "copy_dates.h"

void copy_dates_from_stat(const struct stat *st, copy_dates *dates);

#endif /* REJPEG_STAT_DATES_H */
