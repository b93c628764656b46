/*
 * test_files.cpp: temporary folders and files of the tests (test_files.h).
 */
#include "test_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/loop.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <stdexcept>

std::string make_temp_folder(void)
{
  const char *tmp = getenv("TMPDIR");
  /* The process's number in the name tells a test still running (another
   * checkout's, say) from one that left its folder. */
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rejpeg-test-" +
                        std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  return std::string(name.data());
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
  return remove(path);
}

void remove_tree(const std::string &path)
{
  /* Never into a file system mounted below (undo_mounts_in). */
  nftw(path.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

bytes read_file(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw std::runtime_error("can't read " + path);
  bytes data;
  unsigned char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  return data;
}

void write_file(const std::string &path, const bytes &data)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw std::runtime_error("can't write " + path);
  if (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size())
    throw std::runtime_error("short write " + path);
  if (fclose(f) != 0)
    throw std::runtime_error("can't close " + path);
}

void write_text(const std::string &path, const std::string &text)
{
  write_file(path, bytes(text.begin(), text.end()));
}

bool path_exists(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void make_folder(const std::string &path)
{
  if (mkdir(path.c_str(), 0777) != 0)
    throw std::runtime_error("can't make folder " + path + ": " + strerror(errno));
}

std::string make_folder_of_length(const std::string &base, size_t length)
{
  if (length < base.size() + 2)
    throw std::runtime_error("folder length too short");
  std::string path = base;
  while (path.size() < length) {
    size_t remaining = length - path.size(); /* includes the separator */
    // A rest of one byte would leave room for a separator but no name. With 202 bytes remaining,
    // 199 are taken for the name, and the 2 left become "/d".
    size_t component = remaining <= 201 ? remaining - 1 : std::min<size_t>(200, remaining - 3);
    path += "/" + std::string(component, 'd');
    if (!path_exists(path)) /* one of the same base made before */
      make_folder(path);
  }
  return path;
}

std::vector<std::string> list_folder(const std::string &path)
{
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr)
    return names;
  while (struct dirent *d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
      names.push_back(d->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void hold_unwritten_data_turn(bool exclusive)
{
  static int lock = -1, held = 0; /* held: 1 shared, 2 exclusive */
  // A process that holds the lock exclusively keeps it when asked for a shared turn; only a
  // stronger request goes on to flock.
  if (held >= (exclusive ? 2 : 1))
    return;
  if (lock < 0) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
      return;
    // readlink writes no terminator, hence the byte kept free in its size above.
    self[n] = '\0';
    std::string folder(self);
    folder = folder.substr(0, folder.rfind('/') + 1);
    // The descriptor stays open to keep the lock; O_CLOEXEC stops a program started by the test
    // from keeping it too.
    lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (lock >= 0 && flock(lock, exclusive ? LOCK_EX : LOCK_SH) == 0)
    held = exclusive ? 2 : 1;
}

/* A path of /proc/self/mountinfo, its octal escapes (\040 for a space)
 * undone. */
static std::string unescaped(const std::string &field)
{
  std::string path;
  for (size_t i = 0; i < field.size(); i++) {
    if (field[i] == '\\' && i + 3 < field.size() && isdigit((unsigned char)field[i + 1])) {
      path += (char)strtol(field.substr(i + 1, 3).c_str(), nullptr, 8);
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

/* The first line of a file, without its \n; empty when there is none. */
static std::string first_line(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr)
    return "";
  char line[4096];
  std::string text = fgets(line, sizeof(line), f) != nullptr ? line : "";
  fclose(f);
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

/* Runs fusermount -u -z at a mount point (a user's FUSE view, which
 * umount2 leaves to root); true when it succeeded. */
static bool fusermount_lazily(const std::string &mount_point)
{
  pid_t child = fork();
  if (child == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execlp("fusermount", "fusermount", "-u", "-z", mount_point.c_str(), (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string undo_mounts_in(const std::string &given)
{
  char real[PATH_MAX];
  std::string folder = realpath(given.c_str(), real) != nullptr ? real : given;
  std::string undone;
  std::string below = folder + "/";
  /* Mount points and their types, deepest last in the table: undone from
   * its end. */
  std::vector<std::pair<std::string, std::string>> mounts;
  FILE *f = fopen("/proc/self/mountinfo", "r");
  if (f != nullptr) {
    char line[8192];
    while (fgets(line, sizeof(line), f) != nullptr) {
      std::vector<std::string> fields;
      for (char *word = strtok(line, " \n"); word != nullptr; word = strtok(nullptr, " \n"))
        fields.push_back(word);
      auto dash = std::find(fields.begin(), fields.end(), "-");
      if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end())
        continue;
      std::string at = unescaped(fields[4]);
      if (at == folder || at.compare(0, below.size(), below) == 0)
        mounts.push_back({at, *(dash + 1)});
    }
    fclose(f);
  }
  for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) {
    bool fuse = m->second.compare(0, 4, "fuse") == 0;
    bool gone = umount2(m->first.c_str(), MNT_DETACH) == 0 || (fuse && fusermount_lazily(m->first));
    undone += (gone ? "unmounted " : "could not unmount ") + m->second + " at " + m->first + "\n";
  }
  /* Loop devices whose file lies here (a lazily unmounted disk's goes
   * once its file system does: LOOP_CLR_FD marks it so). */
  for (const std::string &device : list_folder("/sys/block")) {
    if (device.compare(0, 4, "loop") != 0)
      continue;
    std::string backing = first_line("/sys/block/" + device + "/loop/backing_file");
    if (backing.compare(0, below.size(), below) != 0)
      continue;
    int fd = open(("/dev/" + device).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ioctl(fd, LOOP_CLR_FD, 0);
      close(fd);
    }
  }
  return undone;
}
