/*
 * temporary_copy.cpp: the temporary name of a copy, the same on every
 * platform (see temporary_copy.h).
 */
#include "temporary_copy.h"

#include <string.h>

#include "dir_api.h"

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
