/*
 * temporary_copy_posix.cpp: temporary copies on Linux (see
 * temporary_copy.h).
 *
 * A run holds an exclusive flock on its temporary file from its creation
 * until it has its final name or is gone, so another run can tell a file
 * being written from one left by a run that was killed outright.  Holding
 * interrupts off blocks the signals whose handler removes the pending
 * file.
 */
#include "temporary_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temporary_copy_system.h"

static sigset_t mask_before_hold; /* restored by release_interrupts */

void hold_interrupts(void)
{
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigaddset(&interrupts, SIGHUP);
  sigprocmask(SIG_BLOCK, &interrupts, &mask_before_hold);
}

void release_interrupts(void)
{
  sigprocmask(SIG_SETMASK, &mask_before_hold, NULL);
}

/* 1 when path names the file open on fd itself (not a link to it). */
static int names_open_file(int fd, const char *path)
{
  struct stat open_file, named;
  return fstat(fd, &open_file) == 0 && lstat(path, &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

/* Takes an exclusive lock on the folder that holds path, so that removing
 * a leftover and creating a temporary file in it never interleave between
 * runs; the descriptor to release it with, or -1 when the folder cannot be
 * opened. */
static int lock_folder_of(const char *path)
{
  char folder[MAX_PATH];
  const char *slash = strrchr(path, '/');
  size_t n = slash == NULL ? 0 : (size_t)(slash - path);
  if (n == 0 || n >= sizeof(folder))
    return -1;
  memcpy(folder, path, n);
  folder[n] = '\0';
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

static void unlock_folder(int fd)
{
  if (fd >= 0)
    close(fd);
}

/* remove_abandoned_copy with the folder locked, or without the lock
 * (folder == -1): then a link is left alone, since only the lock tells
 * it from a file another run has just put at its name. */
static int remove_leftover(const char *path, int folder)
{
  /* A symbolic link at the name: removing it leaves what it leads to
   * alone.  Anything else but a regular file (a device, a FIFO) is never
   * opened. */
  struct stat named;
  if (lstat(path, &named) != 0)
    return 0;
  if (S_ISLNK(named.st_mode))
    return folder >= 0 && unlink(path) == 0;
  if (!S_ISREG(named.st_mode))
    return 0;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  int removed = 0;
  struct stat st;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      names_open_file(fd, path))
    removed = unlink(path) == 0;
  close(fd);
  return removed;
}

int remove_abandoned_copy(const char *path)
{
  int folder = lock_folder_of(path);
  int removed = remove_leftover(path, folder);
  unlock_folder(folder);
  return removed;
}

/* O_EXCL never opens an existing name, a symbolic link included.  The
 * file is locked before the folder is released, so no other run ever
 * sees it unlocked. */
FILE *create_exclusively(const char *path, int *name_taken)
{
  int folder = lock_folder_of(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_open_file(fd, path))) {
    /* Only without the folder's lock: another run took the new file for
     * a leftover before it was locked. */
    close(fd);
    fd = -1;
    errno = EEXIST;
  }
  *name_taken = fd < 0 && errno == EEXIST;
  unlock_folder(folder);
  if (fd < 0)
    return NULL;
  FILE *copy = fdopen(fd, "wb");
  if (copy == NULL)
    close(fd);
  return copy;
}

int force_temporary_copy(FILE *copy)
{
  /* Without this, a power loss right after the move could leave the final
   * name with a file whose data never reached the disk. */
  return fflush(copy) == 0 && (fdatasync(fileno(copy)) == 0 || errno == EINVAL);
}

/* Missing, a symbolic link, or a file this process could open for
 * writing. */
int may_replace(const char *path)
{
  struct stat st;
  if (lstat(path, &st) != 0)
    return errno == ENOENT;
  return S_ISLNK(st.st_mode) || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

int move_over(const char *path, const char *final_path)
{
  return rename(path, final_path) == 0;
}

int remove_name(const char *path)
{
  return unlink(path) == 0;
}

void remove_pending_copy(void)
{
  if (pending_copy)
    unlink(pending_path);
}
