/*
 * source_file_posix.cpp: a photo is opened only when it is a regular file,
 * and the opening itself never waits.
 */
#include "source_file.h"
#include "temporary_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *open_source_file(const char *path)
{
  /* What is not a regular file is never opened: opening a device can do
   * something of its own (a tape rewinds). */
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return NULL;
  /* The entry may have been replaced since: without O_NONBLOCK a FIFO
   * would hold the opening until some writer came. */
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && give_back_open_files())
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return NULL;
  int flags;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags = fcntl(fd, F_GETFL)) == -1 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(fd);
    return NULL;
  }
  FILE *file = fdopen(fd, "rb");
  if (file == NULL)
    close(fd);
  return file;
}
