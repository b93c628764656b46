/*
 * file_identity_win32.cpp: two paths name one file when they lead to the
 * same volume serial number and file index.  Opened with no access at
 * all, and sharing everything, so that a file another program holds is
 * still examined; links (reparse points) are followed.
 */
#include "file_identity.h"
#include "file_numbers.h"

#include <windows.h>

int read_file_numbers(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  int known = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return known;
}

int same_file_numbers(const BY_HANDLE_FILE_INFORMATION *a, const BY_HANDLE_FILE_INFORMATION *b)
{
  return a->dwVolumeSerialNumber == b->dwVolumeSerialNumber &&
         a->nFileIndexHigh == b->nFileIndexHigh && a->nFileIndexLow == b->nFileIndexLow;
}

int names_same_file(const char *a, const char *b)
{
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return read_file_numbers(a, &ia) && read_file_numbers(b, &ib) && same_file_numbers(&ia, &ib);
}
