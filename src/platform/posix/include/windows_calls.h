/*
 * windows_calls.h (POSIX)
 *
 * The few Windows directory and string calls the folder walk uses, written
 * for Linux so that the walk's code is the same on both builds.  Only what
 * the walk relies on is provided; the names, types and results follow the
 * Windows ones.
 *
 * Error codes left by GetLastError (the Windows numbers):
 *   2  ERROR_FILE_NOT_FOUND   the folder exists but no entry matches
 *   3  ERROR_PATH_NOT_FOUND   the folder does not exist or is not a folder
 *   4  ERROR_TOO_MANY_OPEN_FILES  no descriptor was left to list it with
 *   5  ERROR_ACCESS_DENIED    the folder (or a parent) cannot be read
 *   8  ERROR_NOT_ENOUGH_MEMORY  the listing could not be held in memory
 *  18  ERROR_NO_MORE_FILES    FindNextFileA found no further entry
 *  31  ERROR_GEN_FAILURE      any other failure to list the folder
 *  111 ERROR_BUFFER_OVERFLOW  a name did not fit cFileName
 *  183 ERROR_ALREADY_EXISTS   CreateDirectoryA: the path exists already
 */
#ifndef REJPEG_WINDOWS_CALLS_H
#define REJPEG_WINDOWS_CALLS_H

#include <stdint.h>

#define PATH_SEPARATOR "/"

#define MAX_PATH 260
#define FILE_ATTRIBUTE_DIRECTORY 0x10

typedef uint32_t DWORD;
typedef int BOOL;
typedef void *HANDLE;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

typedef struct {
  DWORD dwFileAttributes;   /* FILE_ATTRIBUTE_DIRECTORY for folders, else 0 */
  char cFileName[MAX_PATH]; /* bare entry name, NUL-terminated */
} WIN32_FIND_DATAA;

/* Writes the current directory and returns its length; when it does not fit
 * nBufferLength bytes (with its NUL) returns the size it needs and writes
 * nothing; returns 0 when it cannot be fetched. */
DWORD GetCurrentDirectoryA(DWORD nBufferLength, char *lpBuffer);

/* Nonzero when the folder was created, 0 otherwise (see GetLastError). */
BOOL CreateDirectoryA(const char *lpPathName, void *lpSecurityAttributes);

/* Lists the folder before the pattern's last separator, keeping the names
 * that match the rest ('*', '?', ASCII letters in either case), in the
 * Windows build's order: by UTF-16 code units, each upper-cased, ties by
 * the bytes (names that are not UTF-8 by their bytes, ASCII letters
 * folded).  Never "." or "..", nor a symbolic link that leads nowhere;
 * an entry whose type cannot be examined is listed as a file, so that its
 * opening fails.  Returns INVALID_HANDLE_VALUE when nothing can be
 * listed. */
HANDLE FindFirstFileA(const char *lpFileName, WIN32_FIND_DATAA *lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA *lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

DWORD GetLastError(void);

/* The walk's listing (windows_calls.h of each system): FindFirstFileA's and
 * FindNextFileA's entries, the name in the system's code page, which on
 * Linux every name is already. */
#define LISTED_NAME_SIZE MAX_PATH
struct listed_entry {
  DWORD attributes;            /* FILE_ATTRIBUTE_DIRECTORY for folders */
  int name_whole;              /* the name reaches this entry: always 1 here */
  char name[LISTED_NAME_SIZE]; /* bare entry name, NUL-terminated */
};
HANDLE find_first_listed(const char *pattern, listed_entry *entry);
BOOL find_next_listed(HANDLE search, listed_entry *entry);

char *lstrcpyA(char *lpString1, const char *lpString2);
char *lstrcatA(char *lpString1, const char *lpString2);

#endif /* REJPEG_WINDOWS_CALLS_H */
