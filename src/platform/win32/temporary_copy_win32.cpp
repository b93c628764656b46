/*
 * temporary_copy_win32.cpp: temporary copies on Windows (see
 * temporary_copy.h).
 *
 * A run holds its temporary file open, sharing it with nobody but a
 * deleter, until it has its final name or is gone: no other run can open
 * it for reading, which is how a file being written is told from one left
 * by a run that was killed, and the console's handler can delete it while
 * it is still open.  The handler runs on a thread of its own, so holding
 * interrupts off is one lock that keeps it and the walk from touching the
 * pending record at once.
 */
#include "temporary_copy.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <string.h>

#include "temporary_copy_system.h"

static SRWLOCK pending_lock = SRWLOCK_INIT;

void hold_interrupts(void)
{
  AcquireSRWLockExclusive(&pending_lock);
}

void release_interrupts(void)
{
  ReleaseSRWLockExclusive(&pending_lock);
}

/* 1 when the file open on handle is the entry path names in its own
 * folder, not something a link there leads to.  Windows opens a link
 * itself when asked to; Wine follows a Unix link all the same, and
 * removing through such a handle would remove what it leads to. */
static int names_open_file(HANDLE handle, const char *path)
{
  const char *name = strrchr(path, '\\');
  if (name == NULL || (size_t)(name - path) >= MAX_PATH)
    return 0;
  char folder_path[MAX_PATH];
  memcpy(folder_path, path, name - path);
  folder_path[name - path] = '\0';
  HANDLE folder = CreateFileA(folder_path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (folder == INVALID_HANDLE_VALUE)
    return 0;
  char expected[MAX_PATH * 2], actual[MAX_PATH * 2];
  DWORD n = GetFinalPathNameByHandleA(folder, expected, MAX_PATH, FILE_NAME_NORMALIZED);
  CloseHandle(folder);
  if (n == 0 || n >= MAX_PATH)
    return 0;
  memcpy(expected + n, name, strlen(name) + 1); /* both parts under MAX_PATH */
  DWORD m = GetFinalPathNameByHandleA(handle, actual, sizeof(actual), FILE_NAME_NORMALIZED);
  return m != 0 && m < sizeof(actual) && _stricmp(expected, actual) == 0;
}

int remove_abandoned_copy(const char *path)
{
  /* No sharing: a file another run is writing cannot be opened so, and
   * while this handle is open no other run can open the file either.  The
   * file is removed through this handle, so it is the file checked. */
  HANDLE file = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, 0, NULL, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  int removed = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && names_open_file(file, path)) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                         sizeof(disposition)) != 0;
  }
  CloseHandle(file);
  return removed;
}

/* CREATE_NEW never opens an existing name, a link included. */
FILE *create_exclusively(const char *path, int *name_taken)
{
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    *name_taken = GetLastError() == ERROR_FILE_EXISTS;
    return NULL;
  }
  int fd = _open_osfhandle((intptr_t)file, _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(file);
    return NULL;
  }
  FILE *copy = _fdopen(fd, "wb");
  if (copy == NULL)
    _close(fd);
  return copy;
}

int force_temporary_copy(FILE *copy)
{
  /* Without this, a power loss right after the move could leave the final
   * name with a file whose data never reached the disk. */
  return fflush(copy) == 0 && FlushFileBuffers((HANDLE)_get_osfhandle(_fileno(copy)));
}

/* Not read-only (a link's own attributes do not count). */
int may_replace(const char *final_path)
{
  DWORD attributes = GetFileAttributesA(final_path);
  return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

int move_over(const char *path, const char *final_path)
{
  /* The open handle shares deletion, which is what a move needs. */
  return MoveFileExA(path, final_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

int remove_name(const char *path)
{
  return DeleteFileA(path) != 0; /* an open file goes when its handle closes */
}

void remove_pending_copy(void)
{
  /* The lock is kept: the process is ending, and the walk must not move a
   * file this handler has just deleted, nor start another. */
  hold_interrupts();
  if (pending_copy)
    DeleteFileA(pending_path);
  pending_copy = 0;
}
