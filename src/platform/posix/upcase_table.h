/*
 * upcase_table.h: the upper case of UTF-16 code units by which the folder
 * listing compares names, as the Windows build's listing does.  The table
 * (upcase_table.cpp) is written by scripts/gen-upcase.
 */
#ifndef REJPEG_UPCASE_TABLE_H
#define REJPEG_UPCASE_TABLE_H

#include <stddef.h>
#include <stdint.h>

/* Units first, first + stride, ... up to last have the upper case
 * unit + delta (modulo 2^16); runs are sorted and do not overlap. */
struct upcase_run {
  uint16_t first;
  uint16_t last;
  uint16_t delta;
  uint8_t stride; /* 1, or 2 for alternating upper and lower case */
};

extern const upcase_run upcase_runs[];
extern const size_t upcase_run_count;

#endif /* REJPEG_UPCASE_TABLE_H */
