/*
 * file_dates.h: a photo's dates, read through its stream's handle when it
 * is opened (source_file_win32.cpp).
 */
#ifndef REJPEG_FILE_DATES_H
#define REJPEG_FILE_DATES_H

#include <stdio.h>

#include "copy_dates.h"

void read_file_dates(FILE *source, copy_dates *dates);

#endif /* REJPEG_FILE_DATES_H */
