/*
 * windows_calls_posix.cpp
 *
 * The Linux side of the folder walk's Windows calls.  A search reads the
 * whole folder at its start, keeps the names the wildcard matches and
 * sorts them as the Windows build's listing does (name_order.h), so that
 * every run over one folder meets the entries in the same order, and in
 * the same order on both builds.
 */
#include "windows_calls.h"
#include "name_order.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NO_MORE_FILES 18
#define ERROR_GEN_FAILURE 31
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_ALREADY_EXISTS 183

struct find_entry {
  std::string name;
  DWORD attributes;
  std::u16string key; /* what the name sorts by (name_sort_key) */
};

struct find_search {
  std::vector<find_entry> entries;
  size_t next; /* index of the entry FindNextFileA yields next */
};

static DWORD last_error = 0;

/* By the names' order (name_order.h). */
static bool entry_before(const find_entry &a, const find_entry &b)
{
  return name_before(a.key, a.name, b.key, b.name);
}

static DWORD error_from_errno(int err)
{
  switch (err) {
  case ENOENT:
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP: return ERROR_PATH_NOT_FOUND;
  case EACCES:
  case EPERM: return ERROR_ACCESS_DENIED;
  case EMFILE:
  case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
  case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
  case EEXIST: return ERROR_ALREADY_EXISTS;
  default: return ERROR_GEN_FAILURE;
  }
}

static BOOL fill_find_data(const find_entry &entry, WIN32_FIND_DATAA *data)
{
  if (entry.name.size() >= sizeof(data->cFileName)) {
    last_error = ERROR_BUFFER_OVERFLOW;
    return 0;
  }
  memcpy(data->cFileName, entry.name.c_str(), entry.name.size() + 1);
  data->dwFileAttributes = entry.attributes;
  return 1;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, char *lpBuffer)
{
  char cwd[4096 + 1];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    last_error = error_from_errno(errno);
    return 0;
  }
  size_t length = strlen(cwd);
  if (length + 1 > nBufferLength)
    return (DWORD)(length + 1);
  memcpy(lpBuffer, cwd, length + 1);
  return (DWORD)length;
}

BOOL CreateDirectoryA(const char *lpPathName, void *lpSecurityAttributes)
{
  (void)lpSecurityAttributes;
  if (mkdir(lpPathName, 0777) != 0) {
    last_error = error_from_errno(errno);
    return 0;
  }
  return 1;
}

/* The attributes of one entry; 0 when it is not listed.  The entry's own
 * type is taken where the system gives it; a link, or an entry of unknown
 * type, is examined, following links.  A link that leads nowhere is not
 * listed, as the Windows build under Wine does not list it either.  An
 * entry that cannot be examined (the folder may be read but not searched)
 * is listed after its own type, as a file when that is unknown or a link,
 * so that the walk reports it.  Whatever is not a folder counts as a file:
 * opening a source refuses what is not a regular file. */
static int entry_attributes(DIR *dir, const struct dirent *d, DWORD *attributes)
{
  unsigned char type = d->d_type;
  if (type == DT_LNK || type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dirfd(dir), d->d_name, &st, 0) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    else if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
      return 0; /* leads nowhere, or is gone */
  }
  *attributes = type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : 0;
  return 1;
}

/* Reads the folder's matching entries into search; 0 and last_error set
 * when the folder cannot be listed. */
static int read_matching_entries(const std::string &folder, const char *pattern,
                                 find_search *search)
{
  /* Listing a folder leaves its time of access as it was, where the
   * system lets the program ask that (a folder of its user's): a new time
   * there is a change the file system must write down, after the run's
   * last wait, which would leave its journal a commit to make. */
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = open(folder.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM)
    fd = open(folder.c_str(), flags);
  DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    last_error = error_from_errno(errno);
    if (fd >= 0)
      close(fd);
    return 0;
  }
  int ok = 1;
  for (;;) {
    errno = 0;
    struct dirent *d = readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        last_error = error_from_errno(errno);
        ok = 0;
      }
      break;
    }
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
      continue;
    if (!wildcard_match(pattern, d->d_name))
      continue;
    DWORD attributes;
    if (!entry_attributes(dir, d, &attributes))
      continue;
    search->entries.push_back(find_entry{d->d_name, attributes, name_sort_key(d->d_name)});
  }
  closedir(dir);
  return ok;
}

HANDLE FindFirstFileA(const char *lpFileName, WIN32_FIND_DATAA *lpFindFileData)
{
  const char *last_separator = strrchr(lpFileName, '/');
  std::string folder;
  const char *pattern;
  if (last_separator == nullptr) {
    folder = ".";
    pattern = lpFileName;
  } else {
    folder.assign(lpFileName, (size_t)(last_separator - lpFileName) + 1);
    pattern = last_separator + 1;
  }

  find_search *search = new (std::nothrow) find_search();
  if (search == nullptr) {
    last_error = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  try {
    if (!read_matching_entries(folder, pattern, search)) {
      delete search;
      return INVALID_HANDLE_VALUE;
    }
    std::sort(search->entries.begin(), search->entries.end(), entry_before);
  } catch (const std::bad_alloc &) {
    delete search;
    last_error = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  if (search->entries.empty()) {
    delete search;
    last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  if (!fill_find_data(search->entries[0], lpFindFileData)) {
    delete search;
    return INVALID_HANDLE_VALUE;
  }
  search->next = 1;
  return search;
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA *lpFindFileData)
{
  find_search *search = (find_search *)hFindFile;
  if (search->next >= search->entries.size()) {
    last_error = ERROR_NO_MORE_FILES;
    return 0;
  }
  return fill_find_data(search->entries[search->next++], lpFindFileData);
}

BOOL FindClose(HANDLE hFindFile)
{
  delete (find_search *)hFindFile;
  return 1;
}

static void fill_listed(const WIN32_FIND_DATAA *data, listed_entry *entry)
{
  entry->attributes = data->dwFileAttributes;
  entry->name_whole = 1;
  memcpy(entry->name, data->cFileName, strlen(data->cFileName) + 1);
}

HANDLE find_first_listed(const char *pattern, listed_entry *entry)
{
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(pattern, &data);
  if (search != INVALID_HANDLE_VALUE)
    fill_listed(&data, entry);
  return search;
}

BOOL find_next_listed(HANDLE search, listed_entry *entry)
{
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(search, &data))
    return 0;
  fill_listed(&data, entry);
  return 1;
}

DWORD GetLastError(void)
{
  return last_error;
}

char *lstrcpyA(char *lpString1, const char *lpString2)
{
  return strcpy(lpString1, lpString2);
}

char *lstrcatA(char *lpString1, const char *lpString2)
{
  return strcat(lpString1, lpString2);
}
