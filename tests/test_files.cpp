/*
 * test_files.cpp: temporary folders and files of the tests (test_files.h).
 */
#include "test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

// Gives tests throwaway folders, whole-file reads and writes, and a lock by which test processes
// take turns. A failed create, open or write throws std::runtime_error, whereas list_folder
// returns an empty list for a folder it can't open. The lock keeps its state in static variables,
// so the turn belongs to the whole process and lasts until the process ends.
std::string make_temp_folder(void)
{
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rejpeg-test-XXXXXX";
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
  // FTW_DEPTH visits the entries before their folder, which remove() can delete only when empty;
  // FTW_PHYS removes a link itself instead of following it out of the tree.
  nftw(path.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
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
    throw std::runtime_error("can't make folder " + path);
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
