/*
 * source_file_posix.cpp: a photo is opened only when it is a regular file,
 * the opening itself never waits, and one look at it tells both what it
 * is and its dates.
 */
#include "source_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stat_dates.h"

static ssize_t read_from_descriptor(void *cookie, char *buffer, size_t size)
{
  int fd = (int)(intptr_t)cookie;
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR)
      return n; /* -1 sets the stream's error flag, which decoding checks */
  }
}

static int close_descriptor(void *cookie)
{
  return close((int)(intptr_t)cookie);
}

FILE *open_source_file(const char *path, copy_dates *dates, int *no_file_left)
{
  *no_file_left = 0;
  /* What is not a regular file is never opened: opening a device can do
   * something of its own (a tape rewinds). */
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return NULL;
  /* The entry may have been replaced since: without O_NONBLOCK a FIFO
   * would hold the opening until some writer came.  On a regular file the
   * flag changes nothing, so it stays. */
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(path, flags);
  if (fd < 0) {
    *no_file_left = errno == EMFILE || errno == ENFILE;
    return NULL;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return NULL;
  }
  copy_dates_from_stat(&st, dates); /* before reading changes them */
  /* A stream of our own over the descriptor: the runtime's would query
   * and examine the descriptor again before the first read. */
  cookie_io_functions_t calls = {read_from_descriptor, NULL, NULL, close_descriptor};
  FILE *file = fopencookie((void *)(intptr_t)fd, "rb", calls);
  if (file == NULL)
    close(fd);
  return file;
}
