/*
 * listing_win32.cpp: the walk's listing (windows_calls.h).  The names are
 * read as the system holds them, in UTF-16, and each is converted to the
 * ANSI code page without a best fit: where the program's manifest is
 * honoured that code page is UTF-8 and takes every name; on an older
 * Windows a name with a character it lacks is listed as not whole, rather
 * than as the name of another entry, which FindFirstFileA would give.
 */
#include "windows_calls.h"

#include "ansi_names.h"

static void fill_listed(const WIN32_FIND_DATAW *found, listed_entry *entry)
{
  entry->attributes = found->dwFileAttributes;
  entry->name_whole = ansi_name_of(found->cFileName, entry->name, sizeof(entry->name));
}

HANDLE find_first_listed(const char *pattern, listed_entry *entry)
{
  /* As FindFirstFileA converts its pattern: without failing. */
  WCHAR wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, pattern, -1, wide, MAX_PATH) == 0) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide, &found);
  if (search != INVALID_HANDLE_VALUE)
    fill_listed(&found, entry);
  return search;
}

BOOL find_next_listed(HANDLE search, listed_entry *entry)
{
  WIN32_FIND_DATAW found;
  if (!FindNextFileW(search, &found))
    return 0;
  fill_listed(&found, entry);
  return 1;
}
