/*
 * copy_os_win32.cpp: the Windows side of the copies' seam (copy_os.h).
 *
 * A temporary file is held open sharing it with nobody but a deleter, and
 * its lock is a byte-range lock (LockFileEx): no other run can open it or
 * lock it.  Wine backs the lock with a record lock on the Unix file, which
 * the Linux program and runs in other Wine prefixes see too; the share
 * mode only Windows and the same prefix see.
 *
 * Each copy is written out with NtFlushBuffersFileEx(FLUSH_FLAGS_FILE_DATA_ONLY),
 * which does not wait for the device's cache; one FlushFileBuffers then
 * waits for all of them.  Where ntdll lacks that call, one wait covers one
 * file.  The moves are written through.
 */
#include "copy_os.h"
#include "flush_call.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ansi_names.h"
#include "file_numbers.h"

/* NtFlushBuffersFileEx, or NULL (flush_call.h). */
static flush_buffers_file_ex flush_data_only;
static HANDLE output_folder_handle = INVALID_HANDLE_VALUE;
static char output_folder_path[MAX_PATH]; /* with its separator */

os_folder_facts os_open_output_folder(const char *output_folder)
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
  /* A full flush of one file also empties the device's cache, where the
   * data the others wrote out waits; it makes no name last. */
  os_folder_facts facts;
  facts.nameless_files = 0; /* Windows makes none that could be named later */
  facts.file_system = OS_FS_WINDOWS;
  facts.wait_reports_errors = 1;
  facts.write_out_without_wait = flush_data_only != NULL;
  facts.wait_covers_names = 0;
  facts.moves_written_through = 1;
  facts.folds_case = 1;
  return facts;
}

void os_raise_open_file_limit(void)
{
  /* The runtime's table of streams grows as it needs to. */
}

long os_files_left(void)
{
  /* The runtime's table of streams (a copy keeps its stream) tells nothing
   * of how many of them are open. */
  return -1;
}

os_folder_numbers os_compare_with_output_folder(const char *photo_folder)
{
  /* The held handle, which nobody can move away; where it could not be
   * had (another program holds the folder without sharing), the folder
   * by its path. */
  os_folder_numbers numbers = {0, 0, 0, 0, 1};
  BY_HANDLE_FILE_INFORMATION output, photos;
  int known = output_folder_handle != INVALID_HANDLE_VALUE
                  ? GetFileInformationByHandle(output_folder_handle, &output) != 0
                  : read_file_numbers(output_folder_path, &output);
  /* No folder there (nothing, or a file): no copy can go there either. */
  numbers.is_folder = known ? (output.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                            : output_folder_handle != INVALID_HANDLE_VALUE;
  if (!known || !read_file_numbers(photo_folder, &photos))
    return numbers;
  numbers.known = 1;
  numbers.same_volume = output.dwVolumeSerialNumber == photos.dwVolumeSerialNumber;
  numbers.same_numbers = same_file_numbers(&output, &photos);
  /* Wine gives every Unix file system under a drive one serial. */
  numbers.numbers_may_guess = 1;
  return numbers;
}

unsigned long os_process_number(void)
{
  return (unsigned long)GetCurrentProcessId();
}

os_probe_outcome os_probe_shows_in(const char *name, const char *photo_folder)
{
  char probe[MAX_PATH], path[MAX_PATH];
  size_t f = strlen(output_folder_path), n = strlen(photo_folder), m = strlen(name);
  if (f + m >= sizeof(probe) || n + m >= sizeof(path))
    return OS_PROBE_TOO_LONG;
  memcpy(probe, output_folder_path, f);
  memcpy(probe + f, name, m + 1);
  memcpy(path, photo_folder, n);
  memcpy(path + n, name, m + 1);
  /* Removed by the system when closed, also when the run is killed. */
  HANDLE file = CreateFileA(probe, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? OS_PROBE_NAME_OCCUPIED
                                                                       : OS_PROBE_NOT_MADE;
  }
  int shown = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  int looked = shown || GetLastError() == ERROR_FILE_NOT_FOUND; /* not there, for certain */
  /* Still at its name in the output folder: then it was there all through
   * the look (a file another run deletes is gone, or pending deletion,
   * which refuses the look). */
  int stayed = GetFileAttributesA(probe) != INVALID_FILE_ATTRIBUTES;
  CloseHandle(file);
  if (shown)
    return OS_PROBE_SEEN;
  if (!stayed) /* a look that failed as it went proves nothing either */
    return OS_PROBE_GONE;
  return looked ? OS_PROBE_NOT_SEEN : OS_PROBE_NOT_LOOKED_FOR;
}

/* ---- names ---- */

int os_name_changed_lately(const char *path, int seconds)
{
  WIN32_FILE_ATTRIBUTE_DATA named;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &named))
    return 0;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  unsigned long long now =
      ((unsigned long long)now_time.dwHighDateTime << 32) | now_time.dwLowDateTime;
  unsigned long long then = ((unsigned long long)named.ftLastWriteTime.dwHighDateTime << 32) |
                            named.ftLastWriteTime.dwLowDateTime;
  unsigned long long age = now > then ? now - then : then - now; /* in 100 ns */
  return age < (unsigned long long)seconds * 10000000ULL;
}

/* What the attributes say; a link's own attributes do not count, but no
 * move replaces a link to a folder (Wine's nor Windows').  Where they
 * cannot be read, the name is taken for free: the creation that follows
 * never goes through anything there. */
os_name_facts os_look_at_name(const char *path)
{
  os_name_facts facts = {OS_NAME_MISSING, 0};
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return facts;
  facts.kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT
                   ? (attributes & FILE_ATTRIBUTE_DIRECTORY ? OS_NAME_FOLDER_LINK : OS_NAME_LINK)
               : attributes & FILE_ATTRIBUTE_DIRECTORY ? OS_NAME_FOLDER
                                                       : OS_NAME_FILE;
  facts.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return facts;
}

int os_may_write(const char *path, const os_name_facts *named)
{
  (void)path;
  return !named->read_only;
}

int os_paths_are_one_file(const char *a, const char *b)
{
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!read_file_numbers(a, &ia) || !read_file_numbers(b, &ib)) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : -1;
  }
  return same_file_numbers(&ia, &ib);
}

/* ---- files ---- */

/* CREATE_NEW never opens an existing name, a link included. */
int os_create_new(const char *path, intptr_t *handle, int *occupied)
{
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  *occupied = file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  *handle = (intptr_t)file;
  return 1;
}

int os_create_nameless(intptr_t *handle)
{
  (void)handle;
  return 0;
}

/* No sharing: a file another run of this prefix is writing cannot be
 * opened so, and while this handle is open no other run can open the file
 * either.  Open for writing, so that the lock is an exclusive one under
 * Wine too: only one remover at a time.  The file is removed through this
 * handle, so it is the file checked. */
int os_open_to_remove(const char *path, intptr_t *handle)
{
  HANDLE file =
      CreateFileA(path, DELETE | GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, NULL,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  *handle = (intptr_t)file;
  return 1;
}

FILE *os_stream_of(intptr_t handle)
{
  int fd = _open_osfhandle(handle, _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle((HANDLE)handle);
    return NULL;
  }
  FILE *copy = _fdopen(fd, "wb");
  if (copy == NULL)
    _close(fd);
  return copy;
}

/* The first byte, which may lie beyond the file's end. */
int os_lock(intptr_t handle)
{
  OVERLAPPED at = {};
  return LockFileEx((HANDLE)handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at) != 0;
}

int os_is_regular(intptr_t handle)
{
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle((HANDLE)handle, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* 1 when the file open on handle has the path of the entry in its own
 * folder, not of something a link there leads to: Windows opens a link
 * itself when asked to, Wine follows a Unix link all the same, and
 * removing through such a handle would remove what it leads to. */
static int has_entry_path(HANDLE handle, const char *path)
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

/* 1 when the entry at path has the numbers of the file open on handle
 * (the same volume and file index): not another put at its name since. */
static int has_entry_numbers(HANDLE handle, const char *path)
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

/* Both: the path tells a link Wine followed, the numbers a file removed
 * and made again at the name. */
int os_name_holds_open_file(intptr_t handle, const char *path)
{
  return has_entry_path((HANDLE)handle, path) && has_entry_numbers((HANDLE)handle, path);
}

int os_is_foreign_entry(const char *path)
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
  int foreign = GetFileType(file) != FILE_TYPE_DISK || !has_entry_path(file, path);
  CloseHandle(file);
  return foreign;
}

/* Names are looked up and compared as the system holds them, in UTF-16:
 * two names the code page gives alike (a best fit, or Wine's own
 * conversion of names that are not in it) are two entries.  The name
 * found is given in the code page, with '?' for what it lacks, so that it
 * equals no name the ANSI calls take but its own. */
int os_found_name(const char *path, char *found, size_t size)
{
  WCHAR wide[MAX_PATH];
  if (!wide_name_of(path, wide, MAX_PATH))
    return 0;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(wide, &entry);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  FindClose(search);
  return ansi_name_of(entry.cFileName, found, size) || found[0] != '\0';
}

/* The search's last character is a wildcard, so that every entry alike
 * but for case is listed (a lookup of the name itself yields one). */
int os_folder_holds_exactly(const char *folder, const char *name)
{
  char path[MAX_PATH];
  size_t f = strlen(folder), n = strlen(name);
  if (n == 0 || f + n >= sizeof(path))
    return 0;
  memcpy(path, folder, f);
  memcpy(path + f, name, n + 1);
  WCHAR pattern[MAX_PATH], wanted[MAX_PATH];
  if (!wide_name_of(path, pattern, MAX_PATH) || !wide_name_of(name, wanted, MAX_PATH))
    return 0;
  pattern[wcslen(pattern) - 1] = L'?';
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  int held = 0;
  do
    held = wcscmp(entry.cFileName, wanted) == 0;
  while (!held && FindNextFileW(search, &entry));
  FindClose(search);
  return held;
}

int os_remove_open_file(intptr_t handle, const char *path)
{
  (void)path;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle((HANDLE)handle, FileDispositionInfo, &disposition,
                                    sizeof(disposition)) != 0;
}

/* Wine follows a Unix link when it removes one, and would remove what it
 * leads to: a link is left where it is. */
int os_remove_link(const char *path)
{
  (void)path;
  return 0;
}

void os_close_file(intptr_t handle)
{
  CloseHandle((HANDLE)handle);
}

FILE *os_let_go_of_stream(FILE *copy)
{
  return copy; /* it owns the file's handle */
}

void os_close_copy(FILE *copy, intptr_t handle)
{
  (void)handle;
  fclose(copy);
}

/* ---- names given ---- */

os_link_outcome os_link_nameless(intptr_t handle, const char *path)
{
  (void)handle;
  (void)path;
  return OS_LINK_FAILED;
}

int os_move(const char *path, const char *final_path)
{
  /* The open handle shares deletion, which is what a move needs. */
  return MoveFileExA(path, final_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

int os_remove_name(const char *path)
{
  return DeleteFileA(path) != 0; /* an open file goes when its handle closes */
}

int os_list_output_folder(void (*each)(const char *name, void *context), void *context)
{
  (void)each; /* no copy is made without a name: every name is looked up */
  (void)context;
  return 0;
}

/* The entries whose names the code page takes as they are: a name it
 * lacks a character of would reach another entry through the ANSI calls,
 * or none, and is passed over. */
static int fill_found(const WIN32_FIND_DATAW *found, WIN32_FIND_DATAA *entry)
{
  entry->dwFileAttributes = found->dwFileAttributes;
  return ansi_name_of(found->cFileName, entry->cFileName, sizeof(entry->cFileName));
}

HANDLE os_find_first(const char *pattern, WIN32_FIND_DATAA *entry)
{
  WCHAR wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, pattern, -1, wide, MAX_PATH) == 0)
    return INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide, &found);
  if (search == INVALID_HANDLE_VALUE || fill_found(&found, entry) || os_find_next(search, entry))
    return search;
  FindClose(search);
  return INVALID_HANDLE_VALUE;
}

int os_find_next(HANDLE search, WIN32_FIND_DATAA *entry)
{
  WIN32_FIND_DATAW found;
  while (FindNextFileW(search, &found))
    if (fill_found(&found, entry))
      return 1;
  return 0;
}

void os_find_close(HANDLE search)
{
  FindClose(search);
}

/* ---- flushes and waits ---- */

int os_ready_for_batch_wait(intptr_t handle)
{
  if (flush_data_only == NULL)
    return 1;
  io_status status = {};
  return flush_data_only((HANDLE)handle, FLUSH_FLAGS_FILE_DATA_ONLY, NULL, 0, &status) >= 0;
}

os_flush_outcome os_make_data_durable(intptr_t handle)
{
  return FlushFileBuffers((HANDLE)handle) ? OS_FLUSHED : OS_FLUSH_FAILED;
}

os_flush_outcome os_make_file_system_durable(intptr_t newest)
{
  /* A full flush of one file also empties the device's cache, where the
   * others' written-out data waits. */
  return os_make_data_durable(newest);
}

os_flush_outcome os_make_folder_durable(void)
{
  /* Each move is written through; the flush of the folder is for the
   * systems that do not honour that (Wine renames and forces nothing, and
   * makes this an fsync of the folder).  A system that will not flush a
   * folder says so with one of these codes, which are no failed write. */
  if (output_folder_handle == INVALID_HANDLE_VALUE)
    return OS_FLUSH_REFUSED;
  if (FlushFileBuffers(output_folder_handle))
    return OS_FLUSHED;
  DWORD error = GetLastError();
  int refused = error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED ||
                error == ERROR_INVALID_HANDLE || error == ERROR_NOT_SUPPORTED ||
                error == ERROR_INVALID_PARAMETER;
  return refused ? OS_FLUSH_REFUSED : OS_FLUSH_FAILED;
}

long long os_microseconds(void)
{
  LARGE_INTEGER now, ticks;
  if (!QueryPerformanceCounter(&now) || !QueryPerformanceFrequency(&ticks) || ticks.QuadPart <= 0)
    return -1;
  return now.QuadPart / ticks.QuadPart * 1000000 +
         now.QuadPart % ticks.QuadPart * 1000000 / ticks.QuadPart;
}
