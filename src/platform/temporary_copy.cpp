/*
 * temporary_copy.cpp: what temporary copies do the same on every platform
 * (see temporary_copy.h): the temporary name, and the record of the file
 * being written kept in step with the file system.  The platform's own
 * calls are in temporary_copy_system.h.
 */
#include "temporary_copy.h"

#include <string.h>

#include "temporary_copy_system.h"

char pending_path[MAX_PATH];
volatile sig_atomic_t pending_copy = 0;

int compose_temporary_path(char *buffer, const char *output_folder, const char *name)
{
  size_t keep = strlen(name) >= 4 ? strlen(name) - 4 : 0;
  size_t folder_length = strlen(output_folder);
  if (folder_length + keep + strlen(TEMPORARY_COPY_SUFFIX) >= MAX_PATH)
    return 0;
  memcpy(buffer, output_folder, folder_length);
  memcpy(buffer + folder_length, name, keep);
  memcpy(buffer + folder_length + keep, TEMPORARY_COPY_SUFFIX, sizeof(TEMPORARY_COPY_SUFFIX));
  return 1;
}

FILE *create_temporary_copy(const char *path)
{
  if (strlen(path) >= sizeof(pending_path))
    return NULL;
  hold_interrupts();
  int name_taken = 0;
  FILE *copy = create_exclusively(path, &name_taken);
  if (copy == NULL && name_taken && remove_abandoned_copy(path))
    copy = create_exclusively(path, &name_taken);
  if (copy != NULL) {
    memcpy(pending_path, path, strlen(path) + 1);
    pending_copy = 1;
  }
  release_interrupts();
  return copy;
}

int replace_with_temporary_copy(FILE *copy, const char *path, const char *final_path)
{
  if (!may_replace(final_path))
    return 0;
  hold_interrupts();
  int moved = move_over(path, final_path);
  if (moved)
    pending_copy = 0;
  release_interrupts();
  if (moved)
    fclose(copy); /* its data is on the disk already */
  return moved;
}

int discard_temporary_copy(FILE *copy, const char *path)
{
  hold_interrupts();
  int removed = remove_name(path);
  pending_copy = 0;
  release_interrupts();
  fclose(copy);
  return removed;
}
