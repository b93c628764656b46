/*
 * copy_os_posix.cpp: the Linux side of the copies' seam (copy_os.h): the
 * facts of the output folder and the calls the copies make there.
 *
 * Where the output folder's file system makes files without a name
 * (O_TMPFILE: ext4, xfs, btrfs, tmpfs) and the kernel gives them a name
 * (the copies try one at the start), a copy can be one until its commit
 * links it in: by its descriptor itself (AT_EMPTY_PATH), or, where the
 * kernel refuses that, through /proc/self/fd.
 *
 * The lock of a temporary file is an exclusive open-file-description
 * lock (F_OFD_SETLK), a record lock, which the Windows program under Wine
 * takes and sees too.
 *
 * The wait for the whole file system is one syncfs of the output folder's
 * file system, which waits for every file written there and commits the
 * names given before it as well (on FAT, plus one fdatasync of the newest
 * copy, which FAT's syncfs leaves in the device's cache).  It is trusted
 * only where it reports a failed write.  On ext4 (with its journal) and
 * xfs a batch may instead wait for its own copies only, and commit the
 * journal through a file of the run's own (os_commit_through_own_file).
 *
 * Copies are written through streams of our own (fopencookie) over the
 * descriptors: the runtime's own would examine and query each descriptor
 * again, and a copy's descriptor outlives its stream.
 */
#include "copy_os.h"
#include "output_folder_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000 /* older headers lack it */
#endif

static int output_folder_fd = -1;
static int sync_leaves_device_cache = 0; /* FAT: syncfs writes, but never flushes */
static long folder_type = 0;             /* the output folder's file system */
static int proc_is_kernels = 0;          /* /proc/self/fd is the kernel's own */

/* How a file without a name is given one, found by the run's first link
 * (the trial of one at the start): by its descriptor itself
 * (AT_EMPTY_PATH), which Linux 6.10 and later allow every process for a
 * file it opened, and earlier ones only with CAP_DAC_READ_SEARCH (they
 * say ENOENT); else through the kernel's /proc. */
enum link_road { LINK_UNTRIED, LINK_BY_DESCRIPTOR, LINK_THROUGH_PROC };
static link_road link_road_found = LINK_UNTRIED;

#define FAT_MAGIC 0x4d44
#define EXFAT_MAGIC 0x2011BAB0
#define PROC_SUPER_MAGIC 0x9fa0 /* the kernel's own /proc */
#define EXT4_MAGIC 0xEF53
#define XFS_MAGIC 0x58465342

/* The file system of a statfs type. */
static os_file_system file_system_of(long type)
{
  switch (type) {
  case EXT4_MAGIC: return OS_FS_EXT; /* ext2, ext3, ext4 */
  case XFS_MAGIC: return OS_FS_XFS;
  case 0x9123683E: return OS_FS_BTRFS;
  case 0xF2F52010: return OS_FS_F2FS;
  case FAT_MAGIC: return OS_FS_FAT;
  case EXFAT_MAGIC: return OS_FS_EXFAT;
  case 0x01021994: return OS_FS_TMPFS;
  }
  return OS_FS_OTHER;
}

/* 1 from Linux 5.8 on, whose syncfs reports write errors. */
static int kernel_reports_syncfs_errors(void)
{
  struct utsname name;
  int major = 0, minor = 0;
  if (uname(&name) != 0 || sscanf(name.release, "%d.%d", &major, &minor) != 2)
    return 0;
  return major > 5 || (major == 5 && minor >= 8);
}

/* Descriptors open now (inherited ones count too): the entries of
 * /proc/self/fd, less the one reading it; without /proc, those below
 * limit, probed one by one. */
static long open_descriptors(long limit)
{
  long open = 0;
  DIR *fds = opendir("/proc/self/fd");
  if (fds != NULL) {
    for (struct dirent *entry; (entry = readdir(fds)) != NULL;)
      if (entry->d_name[0] != '.')
        open++;
    closedir(fds);
    return open - 1;
  }
  for (long fd = 0; fd < limit && fd < 65536; fd++)
    if (fcntl((int)fd, F_GETFD) != -1)
      open++;
  return open;
}

void os_raise_open_file_limit(void)
{
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

os_folder_facts os_open_output_folder(const char *output_folder)
{
  os_folder_facts facts = {0, OS_FS_OTHER, 0, 1, 0, 0, 0};
  if (output_folder_fd >= 0)
    close(output_folder_fd);
  output_folder_fd = open(output_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (output_folder_fd < 0)
    return facts;
  /* Where the trial of one shows that they work.  /proc's road only
   * through the kernel's own /proc: a /proc of something else (a tmpfs
   * whose self/fd holds links of its own) would link each copy's name to
   * whatever its link leads to. */
  struct statfs proc;
  proc_is_kernels = statfs("/proc/self/fd", &proc) == 0 && proc.f_type == PROC_SUPER_MAGIC;
  link_road_found = LINK_UNTRIED;
  facts.nameless_files = 1;
  /* A folder of ext4 or f2fs made casefold finds an entry under any case
   * of its name. */
  int flags = 0;
  facts.folds_case =
      ioctl(output_folder_fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  struct statfs fs;
  if (fstatfs(output_folder_fd, &fs) != 0)
    return facts;
  facts.file_system = file_system_of((long)fs.f_type);
  /* The kernel is asked only where the answer can matter. */
  facts.wait_reports_errors = facts.file_system != OS_FS_OTHER && kernel_reports_syncfs_errors();
  /* syncfs waits for every file of the file system, and commits the
   * names given before it as well. */
  facts.wait_covers_names = 1;
  sync_leaves_device_cache = fs.f_type == FAT_MAGIC || fs.f_type == EXFAT_MAGIC;
  folder_type = (long)fs.f_type;
  return facts;
}

long os_files_left(void)
{
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= (rlim_t)INT_MAX)
    return INT_MAX;
  return (long)files.rlim_cur - open_descriptors((long)files.rlim_cur);
}

os_folder_numbers os_compare_with_output_folder(const char *photo_folder)
{
  os_folder_numbers numbers = {0, 0, 0, 0, 0};
  struct stat output, photos;
  if (output_folder_fd < 0)
    return numbers;
  numbers.is_folder = 1;
  if (fstat(output_folder_fd, &output) != 0 || stat(photo_folder, &photos) != 0)
    return numbers;
  numbers.known = 1;
  numbers.same_volume = output.st_dev == photos.st_dev;
  numbers.same_numbers = numbers.same_volume && output.st_ino == photos.st_ino;
  return numbers;
}

unsigned long os_process_number(void)
{
  return (unsigned long)getpid();
}

os_probe_outcome os_probe_shows_in(const char *name, const char *photo_folder)
{
  char path[MAX_PATH];
  size_t n = strlen(photo_folder), m = strlen(name);
  if (output_folder_fd < 0)
    return OS_PROBE_NOT_MADE;
  if (n + m >= sizeof(path))
    return OS_PROBE_TOO_LONG;
  int fd = openat(output_folder_fd, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno == EEXIST ? OS_PROBE_NAME_OCCUPIED : OS_PROBE_NOT_MADE;
  /* The probe stays open through the look, so that its number cannot be
   * another file's meanwhile; and its facts are asked of the file system
   * itself, not of a cache (a FUSE view, a network share), which may still
   * show a probe taken away beneath it. */
  const int fresh = AT_STATX_FORCE_SYNC;
  struct statx made, open_now, still;
  struct stat seen;
  int known = statx(fd, "", AT_EMPTY_PATH | fresh, STATX_INO, &made) == 0;
  memcpy(path, photo_folder, n);
  memcpy(path + n, name, m + 1);
  int shown = lstat(path, &seen) == 0;
  int looked = shown || errno == ENOENT; /* not there, for certain */
  /* Still the probe made above, with a name, at its name in the output
   * folder: then it was there all through the look. */
  int stayed = known && statx(fd, "", AT_EMPTY_PATH | fresh, STATX_NLINK, &open_now) == 0 &&
               open_now.stx_nlink > 0 &&
               statx(output_folder_fd, name, AT_SYMLINK_NOFOLLOW | fresh, STATX_INO, &still) == 0 &&
               still.stx_dev_major == made.stx_dev_major &&
               still.stx_dev_minor == made.stx_dev_minor && still.stx_ino == made.stx_ino;
  if (stayed || !known)
    unlinkat(output_folder_fd, name, 0); /* unknown: made just now, by this run */
  close(fd);
  if (shown)
    return OS_PROBE_SEEN;
  /* A probe that cannot be examined at once has gone already (a view asks
   * the folder beneath by name), and a look that failed as the probe went
   * proves nothing either. */
  if (!stayed)
    return OS_PROBE_GONE;
  return looked ? OS_PROBE_NOT_SEEN : OS_PROBE_NOT_LOOKED_FOR;
}

int output_folder_descriptor(void)
{
  return output_folder_fd;
}

long output_folder_type(void)
{
  return folder_type;
}

/* ---- streams over descriptors ---- */

static ssize_t write_to_descriptor(void *cookie, const char *buffer, size_t size)
{
  int fd = (int)(intptr_t)cookie;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += (size_t)n;
  }
  return (ssize_t)done; /* short: the stream reports a failed write */
}

static int keep_descriptor(void *cookie)
{
  (void)cookie; /* the copy's descriptor stays open until its commit */
  return 0;
}

FILE *os_stream_of(intptr_t handle)
{
  cookie_io_functions_t calls = {NULL, write_to_descriptor, NULL, keep_descriptor};
  FILE *stream = fopencookie((void *)handle, "wb", calls);
  if (stream == NULL)
    close((int)handle);
  return stream;
}

FILE *os_let_go_of_stream(FILE *copy)
{
  fclose(copy); /* flushed already; the descriptor stays */
  return NULL;
}

void os_close_copy(FILE *copy, intptr_t handle)
{
  if (copy != NULL)
    fclose(copy);
  close((int)handle);
}

void os_close_file(intptr_t handle)
{
  close((int)handle);
}

/* ---- names, in the output folder opened at the start ---- */

/* Every name a copy takes is looked up, made, moved and removed in the
 * output folder opened at the start (output_folder_fd), never through its
 * path again: an outfile that someone turns into a link meanwhile (to the
 * photos, say) leads no copy anywhere.  The entry of path there: what
 * follows its last separator. */
static const char *entry_of(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash == NULL ? path : slash + 1;
}

os_name_facts os_look_at_name(const char *path)
{
  os_name_facts facts = {OS_NAME_UNKNOWN, 0};
  struct stat named;
  if (fstatat(output_folder_fd, entry_of(path), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      facts.kind = OS_NAME_MISSING;
    return facts;
  }
  facts.kind = S_ISDIR(named.st_mode)   ? OS_NAME_FOLDER
               : S_ISREG(named.st_mode) ? OS_NAME_FILE
               : S_ISLNK(named.st_mode) ? OS_NAME_LINK
                                        : OS_NAME_OTHER;
  return facts;
}

int os_name_changed_lately(const char *path, int seconds)
{
  struct stat named;
  if (fstatat(output_folder_fd, entry_of(path), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return 0;
  time_t now = time(NULL);
  time_t age = now > named.st_mtime ? now - named.st_mtime : named.st_mtime - now;
  return age < seconds;
}

int os_may_write(const char *path, const os_name_facts *named)
{
  (void)named;
  /* A copy without a write bit is read-only to whoever runs, root too,
   * as the attribute keeps it on Windows; else the system says whether
   * this process may write it. */
  struct stat copy;
  if (fstatat(output_folder_fd, entry_of(path), &copy, AT_SYMLINK_NOFOLLOW) != 0 ||
      (copy.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return 0;
  return faccessat(output_folder_fd, entry_of(path), W_OK, AT_EACCESS) == 0;
}

int os_is_foreign_entry(const char *path)
{
  struct stat named;
  return fstatat(output_folder_fd, entry_of(path), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISREG(named.st_mode);
}

/* One record of getdents64. */
struct folder_record {
  uint64_t inode;
  int64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

/* Looks through the folder open on fd for the entry of inode (its name
 * into found, of found_size bytes) or, with inode 0, for the entry named
 * name; 1 when it is there.  getdents64 takes no memory: the interrupt
 * road commits too. */
static int find_entry(int fd, uint64_t inode, const char *name, char *found, size_t found_size)
{
  alignas(8) char buffer[4096];
  for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer))) > 0;)
    for (long at = 0; at < n;) {
      const folder_record *record = (const folder_record *)(buffer + at);
      at += record->length;
      if (inode != 0 ? record->inode != inode : strcmp(record->name, name) != 0)
        continue;
      size_t length = strlen(record->name);
      if (found != NULL && length < found_size)
        memcpy(found, record->name, length + 1);
      return found == NULL || length < found_size;
    }
  return 0;
}

int os_found_name(const char *path, char *found, size_t size)
{
  struct stat named;
  if (fstatat(output_folder_fd, entry_of(path), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return 0;
  int folder = openat(output_folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return 0;
  int known = find_entry(folder, (uint64_t)named.st_ino, NULL, found, size);
  close(folder);
  return known;
}

int os_folder_holds_exactly(const char *folder, const char *name)
{
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  int held = find_entry(fd, 0, name, NULL, 0);
  close(fd);
  return held;
}

int os_paths_are_one_file(const char *a, const char *b)
{
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/* ---- files ---- */

/* O_EXCL never opens an existing name, a symbolic link included. */
int os_create_new(const char *path, intptr_t *handle, int *occupied)
{
  int fd = openat(output_folder_fd, entry_of(path),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  *occupied = fd < 0 && errno == EEXIST;
  if (fd < 0)
    return 0;
  *handle = fd;
  return 1;
}

int os_create_nameless(intptr_t *handle)
{
  int fd = openat(output_folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0)
    return 0;
  *handle = fd;
  return 1;
}

/* Never a link (O_NOFOLLOW), and never held up by a FIFO put there since
 * it was examined (O_NONBLOCK). */
int os_open_to_remove(const char *path, intptr_t *handle)
{
  int fd = openat(output_folder_fd, entry_of(path),
                  O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  *handle = fd;
  return 1;
}

/* An open-file-description lock (F_OFD_SETLK): a record lock, which the
 * Windows program under Wine takes and sees too.  Nothing ever waits for
 * it. */
int os_lock(intptr_t handle)
{
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl((int)handle, F_OFD_SETLK, &lock) == 0;
}

int os_is_regular(intptr_t handle)
{
  struct stat st;
  return fstat((int)handle, &st) == 0 && S_ISREG(st.st_mode);
}

int os_name_holds_open_file(intptr_t handle, const char *path)
{
  struct stat open_file, named;
  return fstat((int)handle, &open_file) == 0 &&
         fstatat(output_folder_fd, entry_of(path), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int os_remove_open_file(intptr_t handle, const char *path)
{
  (void)handle; /* removed by its name, which names it */
  return unlinkat(output_folder_fd, entry_of(path), 0) == 0;
}

/* Set once a wait for the folder lock has run out: whoever holds it
 * (a run suspended there, or any process) may hold it for long, so later
 * tries in this run do not wait at all.  A run thus waits a moment in
 * all, however many links it meets. */
static int folder_lock_waited_out = 0;

/* Takes an exclusive lock on the output folder, so that runs removing a
 * leftover link never interleave; it is held for a moment only, and a run
 * that finds it taken for longer gives up: -1, as when the folder cannot
 * be opened. */
static int lock_output_folder(void)
{
  int fd = openat(output_folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  int attempts = folder_lock_waited_out ? 1 : 50;
  for (int attempt = 0; attempt < attempts; attempt++) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      return fd;
    if (attempt + 1 < attempts) {
      struct timespec moment = {0, 1000000}; /* 1 ms */
      nanosleep(&moment, NULL);
    }
  }
  folder_lock_waited_out = 1;
  close(fd);
  return -1;
}

/* Only the folder's lock tells a leftover link from a file another run
 * has just put at its name; removing the link leaves what it leads to
 * alone. */
int os_remove_link(const char *path)
{
  struct stat named;
  const char *entry = entry_of(path);
  int folder = lock_output_folder();
  int removed = 0;
  if (folder >= 0 && fstatat(output_folder_fd, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(named.st_mode))
    removed = unlinkat(output_folder_fd, entry, 0) == 0;
  if (folder >= 0)
    close(folder);
  return removed;
}

/* ---- names given ---- */

os_link_outcome os_link_nameless(intptr_t handle, const char *path)
{
  if (link_road_found != LINK_THROUGH_PROC) {
    if (linkat((int)handle, "", output_folder_fd, entry_of(path), AT_EMPTY_PATH) == 0) {
      link_road_found = LINK_BY_DESCRIPTOR;
      return OS_LINKED;
    }
    if (errno == EEXIST)
      return OS_LINK_NAME_OCCUPIED;
    if (link_road_found == LINK_BY_DESCRIPTOR || errno != ENOENT)
      return OS_LINK_FAILED;
    link_road_found = LINK_THROUGH_PROC; /* a kernel before 6.10, unprivileged */
  }
  if (!proc_is_kernels)
    return OS_LINK_FAILED;
  /* "/proc/self/fd/" and the number, written without the standard
   * library: the interrupt road commits too. */
  char proc_path[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  for (unsigned fd = (unsigned)handle; n == 0 || fd != 0; fd /= 10)
    digits[n++] = (char)('0' + fd % 10);
  size_t at = strlen(proc_path);
  while (n > 0)
    proc_path[at++] = digits[--n];
  proc_path[at] = '\0';
  if (linkat(AT_FDCWD, proc_path, output_folder_fd, entry_of(path), AT_SYMLINK_FOLLOW) == 0)
    return OS_LINKED;
  return errno == EEXIST ? OS_LINK_NAME_OCCUPIED : OS_LINK_FAILED;
}

int os_move(const char *path, const char *final_path)
{
  return renameat(output_folder_fd, entry_of(path), output_folder_fd, entry_of(final_path)) == 0;
}

int os_remove_name(const char *path)
{
  return unlinkat(output_folder_fd, entry_of(path), 0) == 0;
}

/* Listing the folder leaves its time of access as it was, where the
 * system lets the program ask that: a new one would be a change of its
 * own for the run's waits to write. */
int os_list_output_folder(void (*each)(const char *name, void *context), void *context)
{
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int folder = openat(output_folder_fd, ".", flags | O_NOATIME);
  if (folder < 0 && errno == EPERM)
    folder = openat(output_folder_fd, ".", flags);
  if (folder < 0)
    return 0;
  alignas(8) char buffer[4096];
  long n;
  while ((n = syscall(SYS_getdents64, folder, buffer, sizeof(buffer))) > 0)
    for (long at = 0; at < n;) {
      const folder_record *record = (const folder_record *)(buffer + at);
      at += record->length;
      if (strcmp(record->name, ".") != 0 && strcmp(record->name, "..") != 0)
        each(record->name, context);
    }
  close(folder);
  return n == 0;
}

HANDLE os_find_first(const char *pattern, WIN32_FIND_DATAA *entry)
{
  return FindFirstFileA(pattern, entry);
}

int os_find_next(HANDLE search, WIN32_FIND_DATAA *entry)
{
  return FindNextFileA(search, entry) != 0;
}

void os_find_close(HANDLE search)
{
  FindClose(search);
}

/* ---- flushes and waits ---- */

long long os_microseconds(void)
{
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return -1;
  return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

int os_ready_for_batch_wait(intptr_t handle)
{
  /* No write-out of its own (sync_file_range): started file by file, the
   * device gets one small request per copy instead of a few large ones
   * for the batch, and on a slow card that costs more than it saves. */
  (void)handle;
  return 1;
}

/* EINVAL: a file the system does not flush. */
os_flush_outcome os_make_data_durable(intptr_t handle)
{
  if (fdatasync((int)handle) == 0)
    return OS_FLUSHED;
  return errno == EINVAL ? OS_FLUSH_REFUSED : OS_FLUSH_FAILED;
}

os_flush_outcome os_make_file_system_durable(intptr_t newest)
{
  /* FAT's syncfs writes every file out but leaves the device's cache as
   * it is: one fdatasync then empties it for all of them.  Elsewhere
   * syncfs does that itself. */
  if (syncfs(output_folder_fd) != 0)
    return OS_FLUSH_FAILED;
  return sync_leaves_device_cache ? os_make_data_durable(newest) : OS_FLUSHED;
}

/* No folder open, or EINVAL: a folder the system does not flush. */
os_flush_outcome os_make_folder_durable(void)
{
  if (output_folder_fd < 0)
    return OS_FLUSH_REFUSED;
  if (fsync(output_folder_fd) == 0)
    return OS_FLUSHED;
  return errno == EINVAL ? OS_FLUSH_REFUSED : OS_FLUSH_FAILED;
}
