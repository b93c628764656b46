/*
 * file_numbers.h: the numbers that tell one file or folder from another on
 * Windows, its volume serial and file index (file_numbers_win32.cpp).
 */
#ifndef REJPEG_FILE_NUMBERS_H
#define REJPEG_FILE_NUMBERS_H

#include <windows.h>

/* The numbers of the file or folder at path, links followed, opened with
 * no access at all and sharing everything, so that one another program
 * holds is still examined; 0 when it cannot be. */
int read_file_numbers(const char *path, BY_HANDLE_FILE_INFORMATION *info);

/* 1 when a and b are the numbers of one file. */
int same_file_numbers(const BY_HANDLE_FILE_INFORMATION *a, const BY_HANDLE_FILE_INFORMATION *b);

#endif /* REJPEG_FILE_NUMBERS_H */
