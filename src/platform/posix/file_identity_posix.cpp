/*
 * file_identity_posix.cpp: two paths name one file when they lead to the
 * same device and inode.
 */
#include "file_identity.h"

#include <sys/stat.h>

int names_same_file(const char *a, const char *b)
{
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
