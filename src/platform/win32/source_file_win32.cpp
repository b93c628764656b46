/*
 * source_file_win32.cpp: on Windows a photo is opened as the runtime
 * opens any file, and dated through its handle.  A listed name that the
 * system's path rules would change names no file of its own.
 */
#include "source_file.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include "file_dates.h"

/* 1 when the system would open another file than the entry named: a name
 * ending in a space or a dot loses them (a disk written by Linux or a Mac
 * holds "a.jpg " beside "a.jpg"), and a device's name (CON, NUL, COM1,
 * with any extension) is the device. */
static int name_is_rewritten(const char *path)
{
  const char *name = strrchr(path, '\\');
  name = name == NULL ? path : name + 1;
  size_t n = strlen(name);
  if (n == 0 || name[n - 1] == ' ' || name[n - 1] == '.')
    return 1;
  size_t base = strcspn(name, ".");
  while (base > 0 && name[base - 1] == ' ')
    base--;
  static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  char upper[8];
  if (base >= sizeof(upper))
    return 0;
  for (size_t i = 0; i < base; i++)
    upper[i] = (char)toupper((unsigned char)name[i]);
  upper[base] = '\0';
  for (const char *device : devices)
    if (strcmp(upper, device) == 0)
      return 1;
  return base == 4 && (memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

FILE *open_source_file(const char *path, copy_dates *dates, int *no_file_left)
{
  *no_file_left = 0;
  if (name_is_rewritten(path)) {
    errno = ENOENT;
    return NULL;
  }
  FILE *file = fopen(path, "rb");
  /* The runtime's table of files may be full of the batch's copies. */
  *no_file_left = file == NULL && errno == EMFILE;
  if (file != NULL)
    read_file_dates(file, dates);
  return file;
}
