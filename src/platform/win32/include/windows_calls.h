/*
 * windows_calls.h (Windows)
 *
 * On Windows the folder walk's directory and string calls are the system's
 * own; this header adds the separator and the walk's listing, which reads
 * names as the system holds them (listing_win32.cpp).
 */
#ifndef REJPEG_WINDOWS_CALLS_H
#define REJPEG_WINDOWS_CALLS_H

#include <windows.h>

#define PATH_SEPARATOR "\\"

/* One entry of the walk's listing: FindFirstFileW's and FindNextFileW's,
 * its name converted to the ANSI code page, in which every other call
 * takes it.  A name of 255 UTF-16 units takes up to 765 bytes in UTF-8:
 * it is listed whole, and its path is too long. */
#define LISTED_NAME_SIZE (MAX_PATH * 3)
struct listed_entry {
  DWORD attributes; /* FILE_ATTRIBUTE_DIRECTORY for folders */
  /* 1 when the name converts to the code page as it is; 0 when a
   * character of it does not (name then shows '?' for it): the ANSI calls
   * would reach no entry under it, or another's (ć as c). */
  int name_whole;
  char name[LISTED_NAME_SIZE]; /* bare entry name, NUL-terminated */
};
/* The first entry the pattern matches, or INVALID_HANDLE_VALUE with
 * GetLastError's code, as FindFirstFileA gives them. */
HANDLE find_first_listed(const char *pattern, listed_entry *entry);
BOOL find_next_listed(HANDLE search, listed_entry *entry);

#endif /* REJPEG_WINDOWS_CALLS_H */
