/*
 * temporary_copy_posix.cpp: the Linux calls of temporary copies (see
 * temporary_copy_system.h).
 *
 * Where the output folder's file system makes files without a name
 * (O_TMPFILE: ext4, xfs, btrfs, tmpfs) and /proc/self/fd gives them a name
 * (settle_copy_road tries one at the start), a copy is one until its commit
 * links it in through /proc/self/fd.  Elsewhere it is a named temporary
 * file.
 *
 * A run holds an exclusive open-file-description lock (F_OFD_SETLK) on
 * each of its named temporary files from its creation until it has its
 * final name or is gone, so another run can tell a file being written from
 * one left by a run that was killed outright.  It is a record lock, which
 * the Windows program under Wine takes and sees too.  Nothing ever waits
 * for a lock.
 *
 * A batch is forced with one syncfs of the output folder's file system,
 * which waits for every file written there, and commits the names the
 * batch before took as well (on FAT, plus one fdatasync of its newest
 * copy, which FAT's syncfs leaves in the device's cache).  Where syncfs
 * cannot be trusted each copy is forced on its own with fdatasync.  On
 * ext4 (with its journal) and xfs, while others keep much data of their
 * own unwritten, a batch waits for its own copies only, and one journal
 * commit through a file of the run's own (see commit_journal).
 *
 * Copies are written through streams of our own (fopencookie) over the
 * descriptors: the runtime's own would examine and query each descriptor
 * again, and a copy's descriptor outlives its stream.
 */
#include "temporary_copy_system.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "interrupts.h"
#include "messages.h"

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000 /* older headers lack it */
#endif

static int output_folder_fd = -1;
static int sync_leaves_device_cache = 0; /* FAT: syncfs writes, but never flushes */
static int output_folder_folds_case = 0; /* a casefold folder */
static int commit_file_fd = -1;          /* ext4, xfs: the run's own file without a name */

#define FAT_MAGIC 0x4d44
#define EXFAT_MAGIC 0x2011BAB0
#define EXT4_MAGIC 0xEF53
#define XFS_MAGIC 0x58465342

/* File systems whose syncfs reports a failed write and waits for every
 * file: local disks and memory.  Not FUSE, NFS or SMB, whose syncfs may
 * not reach the server, nor any type not known here. */
static int syncfs_is_trusted(long type)
{
  const long trusted[] = {
      EXT4_MAGIC,  /* ext2, ext3, ext4 */
      XFS_MAGIC,   /* xfs */
      0x9123683E,  /* btrfs */
      0xF2F52010,  /* f2fs */
      FAT_MAGIC,   /* FAT */
      EXFAT_MAGIC, /* exFAT */
      0x01021994,  /* tmpfs */
  };
  for (long t : trusted)
    if (t == type)
      return 1;
  return 0;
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

/* ---- the road that waits for the batch's own copies ---- */

/* The kernel's name of the output folder's device (sda1, loop0), into
 * name of size bytes; 0 when it has none. */
static int device_name(char *name, size_t size)
{
  struct stat folder;
  char link[64], target[PATH_MAX];
  if (fstat(output_folder_fd, &folder) != 0)
    return 0;
  snprintf(link, sizeof(link), "/sys/dev/block/%u:%u", major(folder.st_dev), minor(folder.st_dev));
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n <= 0)
    return 0;
  target[n] = '\0';
  const char *last = strrchr(target, '/');
  return snprintf(name, size, "%s", last == NULL ? target : last + 1) < (int)size;
}

/* The number on the line of file that ends in " what" ("12 commits"); -1
 * when there is none. */
static long count_in(const char *file, const char *what)
{
  char text[512];
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0)
    return -1;
  text[n] = '\0';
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

/* What commit_journal did: committed, failed (a write error), or could
 * not change the file, which leaves the commit to syncfs. */
enum commit_outcome { COMMITTED, COMMIT_FAILED, COMMIT_NOT_MADE };

/* Makes the journal's running transaction hold the run's own file (its
 * times change) and forces the file: on ext4 the commit of that
 * transaction follows every earlier one, in order, and on xfs the log is
 * forced up to the file's change, every earlier change with it.  Either
 * sends the device a flush before the commit record, so what was written
 * before the call (the copies' data, waited for) lasts with it; and the
 * commit holds what the copies' write-out changed (their blocks, their
 * sizes) and the names given before the call. */
static commit_outcome commit_journal(void)
{
  struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  if (futimens(commit_file_fd, now) != 0)
    return COMMIT_NOT_MADE;
  return fsync(commit_file_fd) == 0 ? COMMITTED : COMMIT_FAILED;
}

/* ext4's counts of fast commits (/proc/fs/ext4/DEVICE/fc_info), or
 * empty. */
static char fast_commit_counts[128];

/* The output folder's device's counts (/sys/dev/block/MAJOR:MINOR/stat),
 * and whether the last syncfs wrote others' data there too. */
static char device_counts[64];
static int others_write_here = 0;

/* Sectors written to the output folder's device so far (the seventh
 * count); -1 when they cannot be read. */
static long long sectors_written(void)
{
  char text[256];
  int fd = open(device_counts, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0)
    return -1;
  text[n] = '\0';
  char *at = text, *end = NULL;
  long long count = -1;
  for (int i = 0; i < 7; i++, at = end) {
    count = strtoll(at, &end, 10);
    if (end == at)
      return -1;
  }
  return count;
}

/* Where one fsync of a file of the run's own commits the whole journal
 * (see commit_journal), that file, without a name in the output folder;
 * -1 elsewhere.  ext2 has no journal: it keeps syncfs. */
static int open_commit_file(long type)
{
  char device[64], journal[128];
  struct stat folder;
  fast_commit_counts[0] = '\0';
  others_write_here = 0;
  if ((type != EXT4_MAGIC && type != XFS_MAGIC) || fstat(output_folder_fd, &folder) != 0)
    return -1;
  snprintf(device_counts, sizeof(device_counts), "/sys/dev/block/%u:%u/stat", major(folder.st_dev),
           minor(folder.st_dev));
  if (type == EXT4_MAGIC) {
    if (!device_name(device, sizeof(device)))
      return -1;
    snprintf(journal, sizeof(journal), "/proc/fs/jbd2/%s-8", device);
    if (access(journal, F_OK) != 0)
      return -1;
    snprintf(fast_commit_counts, sizeof(fast_commit_counts), "/proc/fs/ext4/%s/fc_info", device);
  }
  return openat(output_folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

/* 1 when ext4 makes fast commits, which write down the changes they
 * track instead of a whole transaction: its counts of them, which only
 * a fast commit moves, are not all 0 once commit_journal has run (or
 * cannot be read).  Kernels without them have no such file. */
static int makes_fast_commits(void)
{
  if (fast_commit_counts[0] == '\0' || access(fast_commit_counts, F_OK) != 0)
    return 0;
  return count_in(fast_commit_counts, "commits") != 0 ||
         count_in(fast_commit_counts, "ineligible") != 0;
}

/* Data others have written and the system not yet: the whole system's,
 * less the batch's own (bytes), from /proc/meminfo. */
static long long others_unwritten(long bytes)
{
  char text[4096];
  int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0)
    return 0;
  text[n] = '\0';
  long long kb = 0;
  const char *keys[] = {"\nDirty:", "\nWriteback:"};
  for (const char *key : keys) {
    const char *at = strstr(text, key);
    if (at != NULL)
      kb += strtoll(at + strlen(key), NULL, 10);
  }
  return kb * 1024 - bytes;
}

/* More than about 128 KB for each copy: what one more request costs on
 * a slow card (written out file by file, each copy is one request;
 * syncfs writes many in one). */
static int more_than_copies_cost(long long bytes, int copies)
{
  return bytes > (long long)copies * 128 * 1024;
}

/* Whether the batch's wait is for its own copies only: where that can be
 * trusted, when the last syncfs wrote out others' data on this device as
 * well, and while the system holds that much more unwritten data than
 * the batch's own (the whole system's: some may lie elsewhere).  Not on
 * the interrupt road, which reads no figures. */
static int waits_for_own_copies(int copies, long bytes)
{
  return commit_file_fd >= 0 && others_write_here && !on_interrupt_road() &&
         more_than_copies_cost(others_unwritten(bytes), copies);
}

/* Writes the copies out and waits for them: all are started first, so
 * that the device has them at once. */
static int write_out_and_wait(const intptr_t *copies, int n)
{
  for (int i = 0; i < n; i++)
    if (sync_file_range((int)copies[i], 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
      return 0;
  const unsigned wait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  for (int i = 0; i < n; i++)
    if (sync_file_range((int)copies[i], 0, 0, wait) != 0)
      return 0;
  return 1;
}

copy_durability prepare_output_folder(const char *output_folder)
{
  copy_durability d = {1, 0, 0};
  if (output_folder_fd >= 0)
    close(output_folder_fd);
  /* A batch holds its copies open: as many as the system lets a process
   * hold (the program uses no select). */
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  output_folder_fd = open(output_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (output_folder_fd < 0)
    return d;
  d.nameless = 1; /* where the trial of one shows that they work (settle_copy_road) */
  /* A folder of ext4 or f2fs made casefold finds an entry under any case
   * of its name.  (FAT does too, but is not looked through for each copy:
   * a memory card's folder of thousands would cost each copy a read of
   * the whole folder.) */
  int flags = 0;
  output_folder_folds_case =
      ioctl(output_folder_fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  struct statfs fs;
  if (fstatfs(output_folder_fd, &fs) != 0 || !syncfs_is_trusted((long)fs.f_type) ||
      !kernel_reports_syncfs_errors())
    return d;
  /* The batch leaves room for what the walk opens besides (a photo, the
   * listing, the library's temporary file, a folder lock). */
  long room = INT_MAX;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (rlim_t)INT_MAX)
    room = (long)files.rlim_cur - open_descriptors((long)files.rlim_cur) - 8;
  d.batch_room = (int)room; /* the procedure keeps it between 1 and a batch's size */
  /* Each batch's syncfs makes the names of the batch before last as well;
   * a copy forced on its own makes no name last but its own data. */
  d.sync_each_batch = d.batch_room <= 1;
  sync_leaves_device_cache = fs.f_type == FAT_MAGIC || fs.f_type == EXFAT_MAGIC;
  if (commit_file_fd >= 0)
    close(commit_file_fd);
  commit_file_fd = d.nameless && d.batch_room > 1 ? open_commit_file((long)fs.f_type) : -1;
  return d;
}

folder_identity output_folder_identity(const char *photo_folder)
{
  struct stat output, photos;
  if (output_folder_fd < 0)
    return OTHER_FOLDER;
  if (fstat(output_folder_fd, &output) != 0 || stat(photo_folder, &photos) != 0 ||
      output.st_dev != photos.st_dev)
    return LIKELY_OTHER;
  return output.st_ino == photos.st_ino ? SAME_FOLDER : OTHER_FOLDER;
}

unsigned long process_number(void)
{
  return (unsigned long)getpid();
}

probe_outcome probe_shows_in(const char *name, const char *photo_folder)
{
  char path[MAX_PATH];
  size_t n = strlen(photo_folder), m = strlen(name);
  if (output_folder_fd < 0)
    return PROBE_NOT_MADE;
  if (n + m >= sizeof(path))
    return PROBE_TOO_LONG;
  int fd = openat(output_folder_fd, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno == EEXIST ? PROBE_NAME_TAKEN : PROBE_NOT_MADE;
  close(fd);
  memcpy(path, photo_folder, n);
  memcpy(path + n, name, m + 1);
  struct stat seen;
  int shown = lstat(path, &seen) == 0;
  int looked = shown || errno == ENOENT; /* not there, for certain */
  unlinkat(output_folder_fd, name, 0);
  return shown ? PROBE_SEEN : looked ? PROBE_NOT_SEEN : PROBE_NOT_LOOKED_FOR;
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

/* A stream for writing a copy on fd, which closing the stream leaves
 * open; NULL, with fd closed, when it cannot be had. */
static FILE *copy_stream_of(int fd)
{
  cookie_io_functions_t calls = {NULL, write_to_descriptor, NULL, keep_descriptor};
  FILE *stream = fopencookie((void *)(intptr_t)fd, "wb", calls);
  if (stream == NULL)
    close(fd);
  return stream;
}

FILE *let_go_of_stream(FILE *copy)
{
  fclose(copy); /* flushed already; the descriptor stays */
  return NULL;
}

void close_copy(FILE *copy, intptr_t handle)
{
  if (copy != NULL)
    fclose(copy);
  close((int)handle);
}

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

/* 1 when path names the file open on fd itself (not a link to it). */
static int names_open_file(int fd, const char *path)
{
  struct stat open_file, named;
  return fstat(fd, &open_file) == 0 &&
         fstatat(output_folder_fd, entry_of(path), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

/* Takes the whole file's record lock without waiting; 1 when taken. */
static int lock_file(int fd, short type)
{
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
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

int remove_leftover(const char *path)
{
  /* A symbolic link at the name: removing it leaves what it leads to
   * alone, and only with the folder locked, since only the lock tells it
   * from a file another run has just put at its name.  Anything else but a
   * regular file (a device, a FIFO) is never opened. */
  struct stat named;
  const char *entry = entry_of(path);
  if (fstatat(output_folder_fd, entry, &named, AT_SYMLINK_NOFOLLOW) != 0)
    return 0;
  if (S_ISLNK(named.st_mode)) {
    int folder = lock_output_folder();
    int removed = 0;
    if (folder >= 0 && fstatat(output_folder_fd, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(named.st_mode))
      removed = unlinkat(output_folder_fd, entry, 0) == 0;
    if (folder >= 0)
      close(folder);
    return removed;
  }
  if (!S_ISREG(named.st_mode))
    return 0;
  int fd = openat(output_folder_fd, entry, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  /* The exclusive lock makes this run the only one to remove the file: two
   * removers of one leftover would otherwise both check it, and the later
   * one remove the file another run has just put at its name.  A run
   * creating a file checks, once it holds it, that the name is still its
   * file's; so removing one not yet held costs that run a retry, never a
   * copy. */
  int removed = 0;
  struct stat st;
  if (lock_file(fd, F_WRLCK) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      names_open_file(fd, path))
    removed = unlinkat(output_folder_fd, entry, 0) == 0;
  close(fd);
  return removed;
}

/* O_EXCL never opens an existing name, a symbolic link included.  Once
 * the file is locked, the name must still be its own: another run may
 * have taken it for a leftover before the lock. */
FILE *create_exclusively(const char *path, int *name_taken, intptr_t *handle)
{
  int fd = openat(output_folder_fd, entry_of(path),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0 && (!lock_file(fd, F_WRLCK) || !names_open_file(fd, path))) {
    close(fd);
    fd = -1;
    errno = EEXIST;
  }
  *name_taken = fd < 0 && errno == EEXIST;
  if (fd < 0)
    return NULL;
  *handle = fd;
  return copy_stream_of(fd);
}

FILE *create_nameless(intptr_t *handle)
{
  int fd = openat(output_folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0)
    return NULL;
  *handle = fd;
  return copy_stream_of(fd);
}

int hold_nameless(intptr_t handle)
{
  return lock_file((int)handle, F_WRLCK);
}

link_outcome link_nameless(intptr_t handle, const char *path)
{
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
    return LINKED;
  return errno == EEXIST ? LINK_NAME_TAKEN : LINK_FAILED;
}

/* A regular file this process could open for writing, a symbolic link
 * (replaced itself), or anything else but a folder: a move replaces the
 * entry. */
static name_state state_of(const char *path, const struct stat *named)
{
  if (S_ISDIR(named->st_mode))
    return NAME_REFUSED;
  if (S_ISREG(named->st_mode) && faccessat(output_folder_fd, entry_of(path), W_OK, AT_EACCESS) != 0)
    return NAME_REFUSED;
  return NAME_TAKEN;
}

name_state look_up_final_name(const char *final_path)
{
  struct stat named;
  if (fstatat(output_folder_fd, entry_of(final_path), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? NAME_FREE : NAME_REFUSED;
  return state_of(final_path, &named);
}

int foreign_entry_at(const char *path)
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

int name_found_is_another_photos(const char *final_path, const char *photo_folder)
{
  /* Only a folder that folds case shows an entry under another name than
   * the one asked for: elsewhere this costs nothing. */
  if (!output_folder_folds_case)
    return 0;
  struct stat named;
  const char *own = entry_of(final_path);
  if (fstatat(output_folder_fd, own, &named, AT_SYMLINK_NOFOLLOW) != 0)
    return 0;
  char found[256];
  int folder = openat(output_folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return 0;
  int known = find_entry(folder, (uint64_t)named.st_ino, NULL, found, sizeof(found));
  close(folder);
  if (!known || strcmp(found, own) == 0)
    return 0;
  int photos = open(photo_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (photos < 0)
    return 0;
  int another = find_entry(photos, 0, found, NULL, 0);
  close(photos);
  return another;
}

int may_replace(const char *path)
{
  struct stat named;
  if (fstatat(output_folder_fd, entry_of(path), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  return state_of(path, &named) != NAME_REFUSED;
}

int write_out_copy(FILE *copy, intptr_t handle, const copy_dates *dates)
{
  /* No write-out of its own (sync_file_range): started file by file, the
   * device gets one small request per copy instead of a few large ones
   * for the batch, and on a slow card that costs more than it saves. */
  if (fflush(copy) != 0 || ferror(copy))
    return 0;
  set_copy_dates(handle, dates);
  return 1;
}

/* Without these, a power loss right after the moves could leave a final
 * name with a file whose data never reached the disk. */
int sync_one_copy(intptr_t copy)
{
  return fdatasync((int)copy) == 0 || errno == EINVAL;
}

int sync_batch(const intptr_t *copies, int n, long bytes)
{
  if (waits_for_own_copies(n, bytes)) {
    if (!write_out_and_wait(copies, n))
      return 0;
    commit_outcome committed = commit_journal();
    if (committed == COMMIT_FAILED)
      return 0;
    if (committed == COMMITTED && !makes_fast_commits())
      return 1;
    close(commit_file_fd); /* syncfs from now on, and now */
    commit_file_fd = -1;
  }
  /* FAT's syncfs writes every file out but leaves the device's cache as
   * it is: one fdatasync then empties it for all of them.  Elsewhere
   * syncfs does that itself.  Where the batch could wait for its own
   * copies, what syncfs wrote to the device tells whether others write
   * there too. */
  long long before = commit_file_fd >= 0 && !on_interrupt_road() ? sectors_written() : -1;
  int synced =
      syncfs(output_folder_fd) == 0 && (!sync_leaves_device_cache || sync_one_copy(copies[n - 1]));
  long long after = before >= 0 ? sectors_written() : -1;
  if (after >= 0)
    others_write_here = more_than_copies_cost((after - before) * 512 - bytes, n);
  return synced;
}

int sync_output_folder(void)
{
  return output_folder_fd < 0 || fsync(output_folder_fd) == 0 || errno == EINVAL;
}

int move_over(const char *path, const char *final_path)
{
  return renameat(output_folder_fd, entry_of(path), output_folder_fd, entry_of(final_path)) == 0;
}

int remove_name(const char *path)
{
  return unlinkat(output_folder_fd, entry_of(path), 0) == 0;
}

void report_copy(const char *what, const char *path)
{
  char line[MAX_PATH + 64];
  size_t a = strlen(what), b = strlen(path);
  if (a + b + 1 > sizeof(line))
    return;
  memcpy(line, what, a);
  memcpy(line + a, path, b);
  line[a + b] = '\n';
  /* The handler may have stopped the walk inside a text, and stdio is not
   * for signal handlers: there the line goes out alone, with write, and
   * the texts still buffered follow it when the walk reaches its safe
   * point (interrupts.h). */
  if (!on_interrupt_road())
    flush_texts_before_message();
  ssize_t ignored = write(STDERR_FILENO, line, a + b + 1);
  (void)ignored;
}
