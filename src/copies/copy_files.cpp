/*
 * copy_files.cpp: the files and names of copies (copy_files.h), the same
 * on every system; each os_* call crosses the seam (copy_os.h).
 *
 * A run holds each of its named temporary files, from its creation until
 * it has its final name or is gone, with a lock that other runs see, so
 * that another run can tell a file being written from one left by a run
 * that was killed outright.  Nothing ever waits for such a lock.
 */
#include "copy_files.h"

#include <string.h>

#include "copy_os.h"

const char temporary_suffix[] = ".rj~";

int compose_temporary_path(char *buffer, const char *final_path, int form)
{
  size_t length = strlen(final_path);
  size_t keep = length >= 4 ? length - 4 : 0;
  size_t mark = form > 0 ? 2 : 0;
  if (keep + mark + sizeof(temporary_suffix) > MAX_PATH)
    return 0;
  memcpy(buffer, final_path, keep);
  if (form > 0) {
    buffer[keep] = '~';
    buffer[keep + 1] = (char)('0' + form);
  }
  memcpy(buffer + keep + mark, temporary_suffix, sizeof(temporary_suffix));
  return 1;
}

int is_temporary_name(const char *name)
{
  size_t n = strlen(name), m = strlen(temporary_suffix);
  if (n < m)
    return 0;
  for (size_t i = 0; i < m; i++) {
    char a = name[n - m + i], b = temporary_suffix[i];
    if (a != b && !(a >= 'A' && a <= 'Z' && a - 'A' + 'a' == b))
      return 0;
  }
  return 1;
}

name_state look_up_final_name(const char *final_path)
{
  os_name_facts named = os_look_at_name(final_path);
  switch (named.kind) {
  case OS_NAME_MISSING: return NAME_FREE;
  case OS_NAME_UNKNOWN:
  case OS_NAME_FOLDER:
  case OS_NAME_FOLDER_LINK: return NAME_REFUSED;
  case OS_NAME_FILE: return os_may_write(final_path, &named) ? NAME_OCCUPIED : NAME_REFUSED;
  case OS_NAME_LINK:
  case OS_NAME_OTHER: break;
  }
  return NAME_OCCUPIED; /* a move replaces the entry itself */
}

int may_replace(const char *final_path)
{
  os_name_facts named = os_look_at_name(final_path);
  switch (named.kind) {
  case OS_NAME_MISSING: return 1;
  case OS_NAME_UNKNOWN:
  case OS_NAME_FOLDER:
  case OS_NAME_FOLDER_LINK: return 0;
  case OS_NAME_FILE: return os_may_write(final_path, &named);
  case OS_NAME_LINK:
  case OS_NAME_OTHER: break;
  }
  return 1;
}

/* Once the new file is locked, the name must still be its own: another
 * run may have taken it for a leftover before the lock. */
FILE *create_held(const char *path, intptr_t *handle, int *occupied)
{
  if (!os_create_new(path, handle, occupied))
    return NULL;
  if (!os_lock(*handle) || !os_name_holds_open_file(*handle, path)) {
    os_close_file(*handle);
    *occupied = 1;
    return NULL;
  }
  return os_stream_of(*handle);
}

FILE *create_nameless(intptr_t *handle)
{
  return os_create_nameless(handle) ? os_stream_of(*handle) : NULL;
}

int remove_leftover(const char *path)
{
  /* A symbolic link at the name: removing it leaves what it leads to
   * alone.  Anything else but a regular file (a device, a FIFO) is never
   * opened. */
  os_name_facts named = os_look_at_name(path);
  if (named.kind == OS_NAME_LINK)
    return os_remove_link(path);
  if (named.kind != OS_NAME_FILE)
    return 0;
  intptr_t handle;
  if (!os_open_to_remove(path, &handle))
    return 0;
  /* The exclusive lock makes this run the only one to remove the file: two
   * removers of one leftover would otherwise both check it, and the later
   * one remove the file another run has just put at its name.  A run
   * creating a file checks, once it holds it, that the name is still its
   * file's; so removing one not yet held costs that run a retry, never a
   * copy. */
  int removed = os_lock(handle) && os_is_regular(handle) && os_name_holds_open_file(handle, path) &&
                os_remove_open_file(handle, path);
  os_close_file(handle);
  return removed;
}

int alike_but_for_case(const char *a, const char *b)
{
  size_t n = strlen(a);
  if (n != strlen(b) || strcmp(a, b) == 0)
    return 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z')
      x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = (unsigned char)(y - 'A' + 'a');
    if (x != y && (x < 0x80 || y < 0x80))
      return 0;
  }
  return 1;
}
