/*
 * ansi_names.h: names as the system holds them (UTF-16) and as the ANSI
 * calls take them (the code page GetACP gives: UTF-8 where the program's
 * manifest is honoured, code page 936 or 1252 on an older Windows).
 */
#ifndef REJPEG_ANSI_NAMES_H
#define REJPEG_ANSI_NAMES_H

#include <windows.h>

#include <stddef.h>

/* The name in the ANSI code page, into name of size bytes.  1 when every
 * character converts as it is, so that the ANSI calls reach this very
 * entry; 0 when one does not (a best fit would name another entry, ć as
 * c), or the name does not fit: name then holds '?' for each character
 * that does not convert (an empty name when even that does not fit). */
int ansi_name_of(const WCHAR *wide, char *name, size_t size);

/* The same in the code page given (936 for what the console shows). */
int name_in_code_page(UINT code_page, const WCHAR *wide, char *name, size_t size);

/* The ANSI text in UTF-16, into wide of count units; 0 when it is not
 * valid in the code page or does not fit. */
int wide_name_of(const char *name, WCHAR *wide, size_t count);

#endif /* REJPEG_ANSI_NAMES_H */
