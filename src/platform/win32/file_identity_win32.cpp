/*
 * file_identity_win32.cpp: two paths name one file when they lead to the
 * same volume serial number and file index.  Opened with no access at
 * all, and sharing everything, so that a file another program holds is
 * still examined; links (reparse points) are followed.
 */
#include "file_identity.h"

#include <windows.h>

/* The identity of the file at path; 0 when it cannot be examined. */
static int identify(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  int known = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return known;
}

int names_same_file(const char *a, const char *b)
{
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return identify(a, &ia) && identify(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}
