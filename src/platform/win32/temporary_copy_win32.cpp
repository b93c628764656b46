/*
 * temporary_copy_win32.cpp: temporary copies on Windows (see
 * temporary_copy.h).
 *
 * A run holds its temporary file open, sharing it with nobody but a
 * deleter, until it has its final name or is gone: no other run can open
 * it for reading, which is how a file being written is
 * told from one left by a run that was killed, and the console's handler
 * can delete it while it is still open.  The handler runs on a thread of
 * its own, so one lock keeps it and the walk from touching the pending
 * record at once.
 */
#include "temporary_copy.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <string.h>

static char pending_path[MAX_PATH];       /* the file an interrupt removes */
static int pending_copy = 0;              /* 1 while pending_path is ours */
static SRWLOCK pending_lock = SRWLOCK_INIT;

int remove_abandoned_copy(const char *path)
{
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    /* A file another run is writing cannot be opened for reading. */
    HANDLE probe = CreateFileA(path, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (probe == INVALID_HANDLE_VALUE)
      return 0;
    CloseHandle(probe);
  }
  /* A link is deleted itself, never what it leads to. */
  return DeleteFileA(path) != 0;
}

/* CREATE_NEW never opens an existing name, a link included. */
static FILE *create_exclusively(const char *path)
{
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return NULL;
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

FILE *create_temporary_copy(const char *path)
{
  if (strlen(path) >= sizeof(pending_path))
    return NULL;
  AcquireSRWLockExclusive(&pending_lock);
  FILE *copy = create_exclusively(path);
  if (copy == NULL && GetLastError() == ERROR_FILE_EXISTS && remove_abandoned_copy(path))
    copy = create_exclusively(path);
  if (copy != NULL) {
    memcpy(pending_path, path, strlen(path) + 1);
    pending_copy = 1;
  }
  ReleaseSRWLockExclusive(&pending_lock);
  return copy;
}

int force_temporary_copy(FILE *copy)
{
  /* Without this, a power loss right after the move could leave the final
   * name with a file whose data never reached the disk. */
  return fflush(copy) == 0 && FlushFileBuffers((HANDLE)_get_osfhandle(_fileno(copy)));
}

int replace_with_temporary_copy(FILE *copy, const char *path, const char *final_path)
{
  /* An earlier copy made read-only stays, as it did when copies were
   * written in place. */
  DWORD attributes = GetFileAttributesA(final_path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return 0;
  AcquireSRWLockExclusive(&pending_lock);
  /* The open handle shares deletion, which is what a move needs. */
  int moved = MoveFileExA(path, final_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (moved)
    pending_copy = 0;
  ReleaseSRWLockExclusive(&pending_lock);
  if (moved)
    fclose(copy); /* its data is on the disk already */
  return moved;
}

int discard_temporary_copy(FILE *copy, const char *path)
{
  AcquireSRWLockExclusive(&pending_lock);
  int removed = DeleteFileA(path) != 0; /* gone when the handle closes */
  pending_copy = 0;
  ReleaseSRWLockExclusive(&pending_lock);
  fclose(copy);
  return removed;
}

void remove_pending_copy(void)
{
  /* The lock is kept: the process is ending, and the walk must not move a
   * file this handler has just deleted, nor start another. */
  AcquireSRWLockExclusive(&pending_lock);
  if (pending_copy)
    DeleteFileA(pending_path);
  pending_copy = 0;
}
