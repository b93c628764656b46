/*
 * loop_disk.cpp: loop disks, tiny photos and the neighbour writer of the
 * durability tests (loop_disk.h).
 */
#include "loop_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "missing_tool.h"

// Gives the durability tests a throwaway file system per round and a thread that keeps data
// unwritten beside a run. Making a disk unmounts what an earlier round left, builds a new image,
// mounts it and checks the result; each step runs only while the reason string is empty, so the
// first failure comes back as text. The mount takes a lock that one process-wide descriptor holds.
// The neighbour shares three atomic flags with its starter, which waits for ready before it looks
// at kept.
size_t batch_under_test(void)
{
  return testing_windows_build() && !testing_windows_batch_variant() ? 1 : BATCH_COPIES;
}

tiny_photos make_tiny_photos(int count)
{
  // Four padded digits make the names sort as their numbers do: p0009.jpg before p0010.jpg.
  photo_recipe recipe = {count, "p%04d.jpg", 8, 8, photo_recipe::IN_ROWS}; /* the walk's order */
  return make_photos(recipe);
}

void take_turns_with_loop_disks(void)
{
  static int lock = -1;
  if (lock >= 0)
    return;
  hold_unwritten_data_turn(false);
  // An flock belongs to the open file, so a child that inherited the descriptor could keep the
  // lock after this process ends; O_CLOEXEC keeps it out of the programs run here.
  lock = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (lock >= 0)
    flock(lock, LOCK_EX);
}

std::string loop_devices_of(const std::string &image)
{
  char real[PATH_MAX];
  // The kernel reports a resolved path, so links in image are resolved first. Once the image is
  // removed realpath fails, and image has to match as given.
  std::string path = realpath(image.c_str(), real) != nullptr ? real : image;
  std::string devices;
  for (const std::string &device : list_folder("/sys/block")) {
    std::string file = "/sys/block/" + device + "/loop/backing_file";
    if (device.compare(0, 4, "loop") != 0 || !path_exists(file))
      continue;
    bytes text = read_file(file);
    std::string backing(text.begin(), text.end());
    while (!backing.empty() && backing.back() == '\n')
      backing.pop_back();
    if (backing == path || backing == path + " (deleted)")
      devices += "/dev/" + device + " ";
  }
  return devices;
}

std::string mount_disk(const loop_disk &disk)
{
  take_turns_with_loop_disks();
  /* Runs of the other builds' tests set up loop devices at the same time,
   * and two of them may reach for the same free device: tried again. */
  std::string why;
  // Twenty tries with half a second between them: about 9.5 s of pauses before the last reason is
  // returned.
  for (int attempt = 0; attempt < 20; attempt++) {
    if (attempt > 0)
      usleep(500000);
    why = shell_failure("mount -w -o loop " + shell_quoted(disk.image) + " " +
                        shell_quoted(disk.mount_point));
    if (why.empty())
      break;
  }
  // When bindfs fails the disk below stays mounted; unmount_disk takes it down later.
  if (why.empty() && disk.through_fuse)
    why = shell_failure("bindfs " + shell_quoted(disk.mount_point) + " " +
                        shell_quoted(disk.fuse_mount_point));
  return why;
}

std::string unmount_disk(const loop_disk &disk)
{
  // The FUSE mount goes first, since it keeps the file system below it busy.
  if (disk.through_fuse && shell("mountpoint -q " + shell_quoted(disk.fuse_mount_point)))
    shell("fusermount -u -z " + shell_quoted(disk.fuse_mount_point));
  bool unmounted = false;
  for (int attempt = 0; attempt < 300 && !unmounted; attempt++) {
    if (attempt > 0)
      usleep(100000);
    // A path that is not a mount point counts as unmounted, so a second call, such as the
    // destructor's, does no harm.
    unmounted = !shell("mountpoint -q " + shell_quoted(disk.mount_point)) ||
                shell("umount " + shell_quoted(disk.mount_point));
  }
  if (!unmounted)
    shell("umount -l " + shell_quoted(disk.mount_point));
  /* A mount under it, of an earlier round, shows now. */
  if (shell("mountpoint -q " + shell_quoted(disk.mount_point)))
    return disk.mount_point + " is still mounted after its unmount";
  for (int attempt = 0; attempt < 100; attempt++) {
    if (loop_devices_of(disk.image).empty())
      return "";
    usleep(100000);
  }
  return "the loop device of " + disk.image + " is still held: " + loop_devices_of(disk.image) +
         (unmounted ? "" : "(its file system detached while busy)");
}

std::string not_fresh(const loop_disk &disk)
{
  if (!shell("mountpoint -q " + shell_quoted(disk.mount_point)))
    return disk.mount_point + " is not mounted";
  DIR *folder = opendir(disk.mount_point.c_str());
  if (folder == nullptr)
    return "cannot list the disk at " + disk.mount_point + ": " + strerror(errno);
  std::string held;
  while (struct dirent *d = readdir(folder)) {
    std::string name = d->d_name;
    if (name != "." && name != ".." && name != "lost+found")
      held += " " + name;
  }
  closedir(folder);
  if (!held.empty())
    return "the disk at " + disk.mount_point + " is not the file system just made: it holds" + held;
  struct statvfs fs;
  if (statvfs(disk.working_point().c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY) != 0)
    return "the disk at " + disk.working_point() + " is read-only";
  return "";
}

std::string make_fresh_disk(const loop_disk &disk, int megabytes, const std::string &mkfs)
{
  std::string why = unmount_disk(disk);
  // A missing image is no failure: the first round has none.
  if (why.empty() && unlink(disk.image.c_str()) != 0 && errno != ENOENT)
    why = "cannot remove " + disk.image + ": " + strerror(errno);
  if (why.empty())
    why =
        shell_failure("truncate -s " + std::to_string(megabytes) + "M " + shell_quoted(disk.image));
  if (why.empty())
    why = shell_failure(mkfs + " " + shell_quoted(disk.image));
  if (why.empty())
    why = mount_disk(disk);
  if (why.empty())
    why = not_fresh(disk);
  return why;
}

void write_beside(const std::string &path, neighbour_writer *n)
{
  /* Not inherited by the cut, which waits until nothing holds the disk. */
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  std::vector<char> block(1 << 20, 'n');
  for (int i = 0, pass = 0; fd >= 0 && !n->stop; i = (i + 1) % NEIGHBOUR_MB) {
    if (pwrite(fd, block.data(), block.size(), (off_t)i << 20) != (ssize_t)block.size())
      break;
    // With 320 blocks, the sync comes once, after block 319 of the first pass; the end of the
    // second pass makes pass 2 and sets the flags.
    if (i == NEIGHBOUR_MB - 1 && pass == 0 && fdatasync(fd) != 0)
      break;
    if (i == NEIGHBOUR_MB - 1 && ++pass == 2) {
      // Set before ready, because start_neighbour reads kept as soon as ready shows.
      n->kept = true;
      n->ready = true;
    }
  }
  // Set on failure too, or start_neighbour would wait forever.
  n->ready = true;
  if (fd >= 0)
    close(fd);
}

void start_neighbour(neighbour_writer *n, const std::string &path)
{
  // The thread keeps the bare pointer, so n must stay in place until it is joined.
  n->thread = std::thread(write_beside, path, n);
  while (!n->ready)
    usleep(10000);
  EXPECT_TRUE(n->kept) << "the neighbour could not write its data";
}

void stop_neighbour(neighbour_writer *n)
{
  n->stop = true;
  if (n->thread.joinable())
    n->thread.join();
}

// Destroying a std::thread that is still joinable ends the program, so it is joined here first.
neighbour_writer::~neighbour_writer()
{
  stop_neighbour(this);
}

std::string make_neighbour_disk(const loop_disk &disk, const std::string &mkfs)
{
  return make_fresh_disk(disk, 320 + NEIGHBOUR_MB, mkfs);
}
