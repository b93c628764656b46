/*
 * temporary_copy_win32.cpp: the Windows calls of temporary copies (see
 * temporary_copy_system.h).
 *
 * A run holds its temporary file open, sharing it with nobody but a
 * deleter, and holds a byte-range lock on it (LockFileEx), until it has
 * its final name or is gone: no other run can open it or lock it, which is
 * how a file being written is told from one left by a run that was
 * killed.  Wine backs the lock with a record lock on the Unix file, which
 * the Linux program and runs in other Wine prefixes see too; the share
 * mode only Windows and the same prefix see.
 *
 * Each copy is written out with NtFlushBuffersFileEx(FLUSH_FLAGS_FILE_DATA_ONLY),
 * which does not wait for the device's cache; one FlushFileBuffers per
 * batch then waits for all of them.  Where ntdll lacks that call, each copy
 * is forced with FlushFileBuffers on its own.  The moves are written
 * through.
 */
#include "temporary_copy_system.h"
#include "flush_call.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <string.h>

#include "file_numbers.h"
#include "interrupts.h"
#include "messages.h"

/* NtFlushBuffersFileEx, or NULL (flush_call.h). */
static flush_buffers_file_ex flush_data_only;
static HANDLE output_folder_handle = INVALID_HANDLE_VALUE;
static char output_folder_path[MAX_PATH]; /* with its separator */

copy_durability prepare_output_folder(const char *output_folder)
{
  /* The folder's handle, to flush its entries where a move written through
   * is not enough (Wine renames and forces nothing).  It is held for the
   * whole run without FILE_SHARE_DELETE, so that nobody can move or remove
   * outfile meanwhile: every copy is named by its path, and an outfile
   * swapped for a link to the photos would lead the moves onto them. */
  char folder[MAX_PATH];
  size_t n = strlen(output_folder);
  if (n > 0 && n < MAX_PATH) {
    memcpy(output_folder_path, output_folder, n + 1);
    memcpy(folder, output_folder, n + 1);
    if (folder[n - 1] == '\\')
      folder[n - 1] = '\0';
    output_folder_handle =
        CreateFileA(folder, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  }
  flush_data_only = find_flush_buffers_file_ex();
  /* The runtime's descriptor table holds 512 files at first; a batch
   * stays well below. */
  copy_durability d = {flush_data_only != NULL ? 256 : 1, 1, 0};
  return d;
}

folder_identity output_folder_identity(const char *photo_folder)
{
  /* The held handle, which nobody can move away; where it could not be
   * had (another program holds the folder without sharing), the folder
   * by its path. */
  BY_HANDLE_FILE_INFORMATION output, photos;
  int known = output_folder_handle != INVALID_HANDLE_VALUE
                  ? GetFileInformationByHandle(output_folder_handle, &output) != 0
                  : read_file_numbers(output_folder_path, &output);
  /* No folder there (nothing, or a file): no copy can go there either. */
  if (!known && output_folder_handle == INVALID_HANDLE_VALUE)
    return OTHER_FOLDER;
  if (known && !(output.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return OTHER_FOLDER;
  if (!known || !read_file_numbers(photo_folder, &photos))
    return LIKELY_OTHER;
  return same_file_numbers(&output, &photos) ? LIKELY_SAME : LIKELY_OTHER;
}

unsigned long process_number(void)
{
  return (unsigned long)GetCurrentProcessId();
}

probe_outcome probe_shows_in(const char *name, const char *photo_folder)
{
  char probe[MAX_PATH], path[MAX_PATH];
  size_t f = strlen(output_folder_path), n = strlen(photo_folder), m = strlen(name);
  if (f + m >= sizeof(probe) || n + m >= sizeof(path))
    return PROBE_TOO_LONG;
  memcpy(probe, output_folder_path, f);
  memcpy(probe + f, name, m + 1);
  memcpy(path, photo_folder, n);
  memcpy(path + n, name, m + 1);
  /* Removed by the system when closed, also when the run is killed. */
  HANDLE file = CreateFileA(probe, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? PROBE_NAME_TAKEN
                                                                       : PROBE_NOT_MADE;
  }
  int shown = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  int looked = shown || GetLastError() == ERROR_FILE_NOT_FOUND; /* not there, for certain */
  CloseHandle(file);
  return shown ? PROBE_SEEN : looked ? PROBE_NOT_SEEN : PROBE_NOT_LOOKED_FOR;
}

/* The lock every run takes on a temporary file: its first byte, which may
 * lie beyond the file's end. */
static int lock_file(HANDLE file)
{
  OVERLAPPED at = {};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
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

/* 1 when the entry at path is the very file open on handle (the same
 * volume and file index), not another put at its name since. */
static int is_file_at(HANDLE handle, const char *path)
{
  HANDLE named = CreateFileA(path, FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (named == INVALID_HANDLE_VALUE)
    return 0;
  BY_HANDLE_FILE_INFORMATION a, b;
  int same = GetFileInformationByHandle(handle, &a) && GetFileInformationByHandle(named, &b) &&
             same_file_numbers(&a, &b);
  CloseHandle(named);
  return same;
}

int remove_leftover(const char *path)
{
  /* No sharing: a file another run of this prefix is writing cannot be
   * opened so, and while this handle is open no other run can open the
   * file either; the lock keeps out every other writer.  The file is
   * removed through this handle, so it is the file checked. */
  /* Open for writing, so that the lock is an exclusive one under Wine too:
   * only one remover at a time. */
  HANDLE file =
      CreateFileA(path, DELETE | GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, NULL,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  int removed = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && lock_file(file) &&
      names_open_file(file, path)) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                         sizeof(disposition)) != 0;
  }
  CloseHandle(file);
  return removed;
}

/* CREATE_NEW never opens an existing name, a link included.  Once the
 * file is locked, the name must still be its own: a run of another prefix
 * or of the Linux program may have taken it for a leftover before the
 * lock. */
FILE *create_exclusively(const char *path, int *name_taken, intptr_t *handle)
{
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    *name_taken = GetLastError() == ERROR_FILE_EXISTS;
    return NULL;
  }
  if (!lock_file(file) || !is_file_at(file, path)) {
    CloseHandle(file);
    *name_taken = 1;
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
  else
    *handle = (intptr_t)file;
  return copy;
}

/* Windows makes no file without a name that could be given one later. */
FILE *create_nameless(intptr_t *handle)
{
  (void)handle;
  return NULL;
}

int hold_nameless(intptr_t handle)
{
  (void)handle;
  return 0;
}

link_outcome link_nameless(intptr_t handle, const char *path)
{
  (void)handle;
  (void)path;
  return LINK_FAILED;
}

/* What attributes say of an entry: a folder, or a file made read-only,
 * may not be replaced; a link's own attributes do not count, but no move
 * replaces a link to a folder (Wine's nor Windows'). */
static name_state state_of(DWORD attributes)
{
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return NAME_FREE;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? NAME_REFUSED : NAME_TAKEN;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
    return NAME_REFUSED;
  return NAME_TAKEN;
}

name_state look_up_final_name(const char *final_path)
{
  return state_of(GetFileAttributesA(final_path));
}

int foreign_entry_at(const char *path)
{
  /* Wine cannot examine a FIFO at all (ERROR_INVALID_PARAMETER). */
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_SHARING_VIOLATION;
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return 1;
  /* A FIFO, a device or a link may show as a file: it is no disk file,
   * or not the entry at path, or cannot be opened as one (for reading and
   * writing, so that nothing waits).  A file another run of this prefix
   * holds cannot be opened for its sharing, and is that run's. */
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_LOCK_VIOLATION;
  /* Wine opens what a link to a file leads to, and calls it no link. */
  int foreign = GetFileType(file) != FILE_TYPE_DISK || !names_open_file(file, path);
  CloseHandle(file);
  return foreign;
}

/* The name under which the folder holds the entry at path, into found of
 * MAX_PATH bytes; 0 when nothing is there. */
static int found_name(const char *path, char *found)
{
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(path, &entry);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  FindClose(search);
  memcpy(found, entry.cFileName, strlen(entry.cFileName) + 1);
  return 1;
}

/* 1 when folder (with its separator) holds an entry named exactly name.
 * The search's last character is a wildcard, so that every entry alike
 * but for case is listed (a lookup of the name itself yields one). */
static int holds_exactly(const char *folder, const char *name)
{
  char pattern[MAX_PATH];
  size_t f = strlen(folder), n = strlen(name);
  if (n == 0 || f + n >= sizeof(pattern))
    return 0;
  memcpy(pattern, folder, f);
  memcpy(pattern + f, name, n + 1);
  pattern[f + n - 1] = '?';
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  int held = 0;
  do
    held = strcmp(entry.cFileName, name) == 0;
  while (!held && FindNextFileA(search, &entry));
  FindClose(search);
  return held;
}

int name_found_is_another_photos(const char *final_path, const char *photo_folder)
{
  char found[MAX_PATH];
  const char *own = strrchr(final_path, '\\');
  own = own == NULL ? final_path : own + 1;
  return found_name(final_path, found) && strcmp(found, own) != 0 &&
         holds_exactly(photo_folder, found);
}

int may_replace(const char *final_path)
{
  return state_of(GetFileAttributesA(final_path)) != NAME_REFUSED;
}

int write_out_copy(FILE *copy, intptr_t handle, const copy_dates *dates)
{
  if (fflush(copy) != 0)
    return 0;
  set_copy_dates(handle, dates);
  if (flush_data_only == NULL)
    return 1;
  io_status status = {};
  return flush_data_only((HANDLE)handle, FLUSH_FLAGS_FILE_DATA_ONLY, NULL, 0, &status) >= 0;
}

FILE *let_go_of_stream(FILE *copy)
{
  return copy; /* it owns the file's handle */
}

void close_copy(FILE *copy, intptr_t handle)
{
  (void)handle;
  fclose(copy);
}

/* Without these, a power loss right after the moves could leave a final
 * name with a file whose data never reached the disk. */
int sync_one_copy(intptr_t copy)
{
  return FlushFileBuffers((HANDLE)copy) != 0;
}

int sync_batch(const intptr_t *copies, int n, long bytes)
{
  (void)bytes;
  /* A full flush of one file also empties the device's cache, where the
   * others' written-out data waits. */
  return sync_one_copy(copies[n - 1]);
}

int sync_output_folder(void)
{
  /* Each move is written through; the flush of the folder is for the
   * systems that do not honour that (Wine renames and forces nothing, and
   * makes this an fsync of the folder).  A system that will not flush a
   * folder says so with one of these codes, which are no failed write. */
  if (output_folder_handle == INVALID_HANDLE_VALUE || FlushFileBuffers(output_folder_handle))
    return 1;
  DWORD error = GetLastError();
  return error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_INVALID_HANDLE || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER;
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

void report_copy(const char *what, const char *path)
{
  /* The handler's thread leaves standard output alone: the walk may hold
   * it, blocked on a pipe nobody reads. */
  if (!on_interrupt_road())
    flush_texts_before_message();
  fprintf(stderr, "%s%s\n", what, path);
}
