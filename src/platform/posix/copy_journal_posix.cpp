/*
 * copy_journal_posix.cpp: Linux's side of the journal calls
 * (copy_journal.h): on ext4 with its journal and on xfs, a file of the
 * run's own without a name in the output folder, one flush of which
 * commits the whole journal; the counts that tell whether others write on
 * the output folder's device; the write-out of one copy and the wait for
 * it.
 */
#include "copy_journal.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "output_folder_posix.h"

#define EXT4_MAGIC 0xEF53

static int own_file_fd = -1; /* the run's own file without a name */

/* The kernel's name of the output folder's device (sda1, loop0), into
 * name of size bytes; 0 when it has none. */
static int device_name(char *name, size_t size)
{
  struct stat folder;
  char link[64], target[PATH_MAX];
  if (fstat(output_folder_descriptor(), &folder) != 0)
    return 0;
  snprintf(link, sizeof(link), "/sys/dev/block/%u:%u", major(folder.st_dev), minor(folder.st_dev));
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n <= 0)
    return 0;
  target[n] = '\0';
  const char *last = strrchr(target, '/');
  return snprintf(name, size, "%s", last == NULL ? target : last + 1) < (int)size;
}

/* Reads a small file of the system's (/proc, /sys) into text, of size
 * bytes, ended by a NUL; 0 when it cannot be read or is empty. */
static int read_system_file(const char *file, char *text, size_t size)
{
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  ssize_t n = read(fd, text, size - 1);
  close(fd);
  if (n <= 0)
    return 0;
  text[n] = '\0';
  return 1;
}

/* The number on the line of file that ends in " what" ("12 commits"); -1
 * when there is none. */
static long count_in(const char *file, const char *what)
{
  char text[512];
  if (!read_system_file(file, text, sizeof(text)))
    return -1;
  for (const char *line = text; line != NULL && *line != '\0';) {
    char *end = NULL;
    long number = strtol(line, &end, 10);
    size_t w = strlen(what);
    if (end != line && *end == ' ' && strncmp(end + 1, what, w) == 0 && end[1 + w] == '\n')
      return number;
    line = strchr(line, '\n');
    line = line == NULL ? NULL : line + 1;
  }
  return -1;
}

/* ext4's counts of fast commits (/proc/fs/ext4/DEVICE/fc_info), or
 * empty. */
static char fast_commit_counts[128];

/* The output folder's device's counts (/sys/dev/block/MAJOR:MINOR/stat). */
static char device_counts[64];

/* ext2 has no journal: it keeps syncfs. */
int os_open_own_file(void)
{
  char device[64], journal[128];
  struct stat folder;
  fast_commit_counts[0] = '\0';
  if (own_file_fd >= 0)
    close(own_file_fd);
  own_file_fd = -1;
  if (fstat(output_folder_descriptor(), &folder) != 0)
    return 0;
  snprintf(device_counts, sizeof(device_counts), "/sys/dev/block/%u:%u/stat", major(folder.st_dev),
           minor(folder.st_dev));
  if (output_folder_type() == EXT4_MAGIC) {
    if (!device_name(device, sizeof(device)))
      return 0;
    snprintf(journal, sizeof(journal), "/proc/fs/jbd2/%s-8", device);
    if (access(journal, F_OK) != 0)
      return 0;
    snprintf(fast_commit_counts, sizeof(fast_commit_counts), "/proc/fs/ext4/%s/fc_info", device);
  }
  return 1;
}

/* On ext4 the commit of the transaction that holds the own file's new
 * times follows every earlier one, in order, and on xfs the log is forced
 * up to the file's change, every earlier change with it.  Either sends the
 * device a flush before the commit record; and the commit holds what the
 * copies' write-out changed (their blocks, their sizes) and the names
 * given before the call. */
os_commit_outcome os_commit_through_own_file(void)
{
  struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  if (own_file_fd < 0)
    own_file_fd = openat(output_folder_descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (own_file_fd < 0 || futimens(own_file_fd, now) != 0)
    return OS_COMMIT_NOT_MADE;
  return fsync(own_file_fd) == 0 ? OS_COMMITTED : OS_COMMIT_FAILED;
}

/* The same block rewritten each time: a block allocated once, then
 * written over. */
int os_write_through_own_file(void)
{
  static const char block[4096] = {0};
  const unsigned wait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (own_file_fd < 0)
    own_file_fd = openat(output_folder_descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (own_file_fd < 0)
    return -1;
  return pwrite(own_file_fd, block, sizeof(block), 0) == (ssize_t)sizeof(block) &&
         sync_file_range(own_file_fd, 0, sizeof(block), wait) == 0;
}

/* The seventh count of the device's: sectors written. */
long long os_device_bytes_written(void)
{
  char text[256];
  if (!read_system_file(device_counts, text, sizeof(text)))
    return -1;
  char *at = text, *end = NULL;
  long long count = -1;
  for (int i = 0; i < 7; i++, at = end) {
    count = strtoll(at, &end, 10);
    if (end == at)
      return -1;
  }
  return count * 512;
}

/* Only a fast commit moves ext4's counts of them: not all 0 once a
 * commit has run (or cannot be read).  Kernels without them have no such
 * file. */
int os_own_file_made_fast_commits(void)
{
  if (fast_commit_counts[0] == '\0' || access(fast_commit_counts, F_OK) != 0)
    return 0;
  return count_in(fast_commit_counts, "commits") != 0 ||
         count_in(fast_commit_counts, "ineligible") != 0;
}

void os_close_own_file(void)
{
  if (own_file_fd >= 0)
    close(own_file_fd);
  own_file_fd = -1;
}

/* Dirty and Writeback of /proc/meminfo. */
long long os_unwritten_bytes(void)
{
  char text[4096];
  if (!read_system_file("/proc/meminfo", text, sizeof(text)))
    return 0;
  long long kb = 0;
  const char *keys[] = {"\nDirty:", "\nWriteback:"};
  for (const char *key : keys) {
    const char *at = strstr(text, key);
    if (at != NULL)
      kb += strtoll(at + strlen(key), NULL, 10);
  }
  return kb * 1024;
}

int os_start_writing_to_device(intptr_t handle)
{
  return sync_file_range((int)handle, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
}

int os_wait_until_on_device(intptr_t handle)
{
  const unsigned wait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  return sync_file_range((int)handle, 0, 0, wait) == 0;
}
