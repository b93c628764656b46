/*
 * fake_copy_os.cpp: the copies' seam (copy_os.h) over a folder in memory
 * (fake_copy_os.h).
 *
 * A file has the data the running system holds, what was written out of
 * it (data-only, without a wait) and what is on the device.  The folder
 * has the names the system sees and the names on the device.  A wait
 * copies what it covers from the first to the last; a crash at a wait
 * leaves only what is on the device.  Locks are held by handles, and go
 * with them.
 */
#include "fake_copy_os.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "copy_journal.h"
#include "copy_os.h"

void (*fake_on_crash)(void) = nullptr;

namespace {

struct fake_file {
  std::string data;        /* as the system holds it */
  std::string written_out; /* the data when it was last written out */
  bool was_written_out = false;
  std::string on_device; /* what a crash leaves */
  bool read_only = false;
  bool folder = false;
  long lock_holder = 0; /* the handle holding its lock, 0: none */
};

struct fake_name {
  std::string name; /* as it was given */
  int file;
};

fake_run run;
std::vector<fake_file> files;
std::map<std::string, fake_name> seen;      /* key -> entry */
std::map<std::string, fake_name> on_device; /* key -> entry */
std::map<long, int> handles;                /* handle -> file */
long next_handle = 100;
int waits = 0;
int calls = 0;
bool own_file_open = false;       /* os_open_own_file opened it */
long long clock_microseconds = 0; /* the device's time: write-outs move it */

/* 1 when this call of the seam is the one to fail. */
bool fails(void)
{
  calls++;
  return run.fail_at_call == calls;
}

/* The waits made, in order, by kind. */
std::vector<std::string> waits_made;

/* A wait of a kind begins: at the one the crash comes at, the process
 * ends. */
bool waits_here(const char *kind)
{
  waits++;
  waits_made.push_back(kind);
  if (run.crash_at_wait == waits && fake_on_crash != nullptr)
    fake_on_crash();
  return !run.waits_do_nothing;
}

std::string entry_of(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

const fake_name *named(const char *path)
{
  auto at = seen.find(fake_key(entry_of(path)));
  return at == seen.end() ? nullptr : &at->second;
}

int file_of(intptr_t handle)
{
  auto at = handles.find((long)handle);
  return at == handles.end() ? -1 : at->second;
}

long open_handle(int file)
{
  long handle = next_handle++;
  handles[handle] = file;
  return handle;
}

void close_handle(intptr_t handle)
{
  int file = file_of(handle);
  if (file >= 0 && files[file].lock_holder == (long)handle)
    files[file].lock_holder = 0;
  handles.erase((long)handle);
}

int new_file(void)
{
  files.push_back(fake_file());
  return (int)files.size() - 1;
}

ssize_t write_to_file(void *cookie, const char *buffer, size_t size)
{
  int file = file_of((intptr_t)cookie);
  if (file < 0)
    return -1;
  files[file].data.append(buffer, size);
  return (ssize_t)size;
}

int keep_handle(void *cookie)
{
  (void)cookie;
  return 0;
}

std::map<std::string, std::string> contents(const std::map<std::string, fake_name> &names,
                                            bool device)
{
  std::map<std::string, std::string> result;
  for (const auto &entry : names) {
    const fake_file &f = files[entry.second.file];
    if (!f.folder)
      result[entry.second.name] = device ? f.on_device : f.data;
  }
  return result;
}

/* 1 when name matches "*" and the suffix after it, letter case aside. */
bool matches(const std::string &name, const std::string &suffix)
{
  if (name.size() < suffix.size())
    return false;
  return strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

std::vector<std::string> listing;
size_t listed = 0;

} // namespace

std::string fake_key(const std::string &name)
{
  std::string key = name;
  if (run.system.case_folding)
    for (char &c : key)
      if (c >= 'A' && c <= 'Z')
        c = (char)(c - 'A' + 'a');
  return key;
}

void fake_start(const fake_run &next)
{
  run = next;
  files.clear();
  seen.clear();
  on_device.clear();
  handles.clear();
  waits = 0;
  waits_made.clear();
  calls = 0;
  own_file_open = false;
  clock_microseconds = 0;
  for (const auto &entry : run.entries) {
    int file = new_file();
    files[file].data = files[file].on_device = entry.second.content;
    files[file].read_only = entry.second.read_only;
    files[file].folder = entry.second.folder;
    seen[fake_key(entry.first)] = {entry.first, file};
  }
  on_device = seen;
}

std::map<std::string, std::string> fake_entries_seen(void)
{
  return contents(seen, false);
}

std::map<std::string, std::string> fake_entries_on_device(void)
{
  return contents(on_device, true);
}

int fake_waits_made(void)
{
  return waits;
}

std::vector<std::string> fake_wait_kinds(void)
{
  return waits_made;
}

int fake_calls_made(void)
{
  return calls;
}

/* ---- the seam ---- */

os_folder_facts os_open_output_folder(const char *output_folder)
{
  (void)output_folder;
  os_folder_facts facts = {0, OS_FS_OTHER, 0, 0, 0, 0, 0};
  if (fails())
    return facts;
  facts.nameless_files = run.system.nameless_files;
  /* A system whose one wait can be trusted plays ext4. */
  facts.file_system = run.system.one_wait_covers_all ? OS_FS_EXT : OS_FS_OTHER;
  facts.wait_reports_errors = 1;
  facts.write_out_without_wait = run.system.write_out_without_wait;
  facts.wait_covers_names = run.system.wait_covers_names;
  facts.moves_written_through = run.system.moves_written_through;
  facts.folds_case = run.system.case_folding;
  return facts;
}

void os_raise_open_file_limit(void)
{
}

long os_files_left(void)
{
  return fails() ? 0 : run.system.files_left;
}

os_folder_numbers os_compare_with_output_folder(const char *photo_folder)
{
  (void)photo_folder;
  os_folder_numbers numbers = {0, 0, 0, 0, 0};
  if (fails())
    return numbers;
  numbers.is_folder = 1;
  numbers.known = 1;
  numbers.same_volume = 1; /* a plain subfolder */
  return numbers;
}

unsigned long os_process_number(void)
{
  return 4242;
}

os_probe_outcome os_probe_shows_in(const char *name, const char *photo_folder)
{
  (void)name;
  (void)photo_folder;
  return fails() ? OS_PROBE_NOT_MADE : OS_PROBE_NOT_SEEN;
}

int os_name_changed_lately(const char *path, int seconds)
{
  (void)path;
  (void)seconds;
  return 0; /* the fake system's files are all old */
}

os_name_facts os_look_at_name(const char *path)
{
  os_name_facts facts = {OS_NAME_MISSING, 0};
  if (fails()) {
    facts.kind = OS_NAME_UNKNOWN;
    return facts;
  }
  const fake_name *entry = named(path);
  if (entry == nullptr)
    return facts;
  const fake_file &f = files[entry->file];
  facts.kind = f.folder ? OS_NAME_FOLDER : OS_NAME_FILE;
  facts.read_only = f.read_only;
  return facts;
}

int os_may_write(const char *path, const os_name_facts *named_facts)
{
  (void)path;
  return fails() ? 0 : !named_facts->read_only;
}

int os_is_foreign_entry(const char *path)
{
  if (fails())
    return 1;
  const fake_name *entry = named(path);
  return entry != nullptr && files[entry->file].folder;
}

int os_found_name(const char *path, char *found, size_t size)
{
  if (fails())
    return 0;
  const fake_name *entry = named(path);
  if (entry == nullptr || entry->name.size() >= size)
    return 0;
  memcpy(found, entry->name.c_str(), entry->name.size() + 1);
  return 1;
}

int os_folder_holds_exactly(const char *folder, const char *name)
{
  (void)folder;
  if (fails())
    return 1;
  for (const std::string &photo : run.photos)
    if (photo == name)
      return 1;
  return 0;
}

int os_paths_are_one_file(const char *a, const char *b)
{
  if (fails())
    return -1;
  const fake_name *x = named(a), *y = named(b);
  return x != nullptr && y != nullptr && x->file == y->file;
}

int os_create_new(const char *path, intptr_t *handle, int *occupied)
{
  *occupied = 0;
  if (fails())
    return 0;
  std::string key = fake_key(entry_of(path));
  if (seen.count(key)) {
    *occupied = 1;
    return 0;
  }
  int file = new_file();
  seen[key] = {entry_of(path), file};
  *handle = open_handle(file);
  return 1;
}

int os_create_nameless(intptr_t *handle)
{
  if (fails() || !run.system.nameless_files)
    return 0;
  *handle = open_handle(new_file());
  return 1;
}

int os_open_to_remove(const char *path, intptr_t *handle)
{
  if (fails())
    return 0;
  const fake_name *entry = named(path);
  if (entry == nullptr || files[entry->file].folder)
    return 0;
  *handle = open_handle(entry->file);
  return 1;
}

FILE *os_stream_of(intptr_t handle)
{
  if (fails()) {
    close_handle(handle);
    return nullptr;
  }
  cookie_io_functions_t calls_of_stream = {nullptr, write_to_file, nullptr, keep_handle};
  return fopencookie((void *)handle, "wb", calls_of_stream);
}

int os_lock(intptr_t handle)
{
  int file = file_of(handle);
  if (fails() || file < 0)
    return 0;
  if (files[file].lock_holder != 0 && files[file].lock_holder != (long)handle)
    return 0;
  files[file].lock_holder = (long)handle;
  return 1;
}

int os_is_regular(intptr_t handle)
{
  int file = file_of(handle);
  return !fails() && file >= 0 && !files[file].folder;
}

int os_name_holds_open_file(intptr_t handle, const char *path)
{
  if (fails())
    return 0;
  const fake_name *entry = named(path);
  return entry != nullptr && entry->file == file_of(handle);
}

int os_remove_open_file(intptr_t handle, const char *path)
{
  if (fails())
    return 0;
  const fake_name *entry = named(path);
  if (entry == nullptr || entry->file != file_of(handle))
    return 0;
  seen.erase(fake_key(entry_of(path)));
  return 1;
}

int os_remove_link(const char *path)
{
  (void)path;
  fails();
  return 0; /* the fake folder holds no link */
}

void os_close_file(intptr_t handle)
{
  close_handle(handle);
}

FILE *os_let_go_of_stream(FILE *copy)
{
  fclose(copy);
  return nullptr;
}

void os_close_copy(FILE *copy, intptr_t handle)
{
  if (copy != nullptr)
    fclose(copy);
  close_handle(handle);
}

os_link_outcome os_link_nameless(intptr_t handle, const char *path)
{
  if (fails())
    return OS_LINK_FAILED;
  std::string key = fake_key(entry_of(path));
  if (seen.count(key))
    return OS_LINK_NAME_OCCUPIED;
  seen[key] = {entry_of(path), file_of(handle)};
  return OS_LINKED;
}

int os_move(const char *path, const char *final_path)
{
  if (fails())
    return 0;
  std::string from = fake_key(entry_of(path)), to = fake_key(entry_of(final_path));
  auto at = seen.find(from);
  if (at == seen.end())
    return 0;
  auto there = seen.find(to);
  if (there != seen.end() && files[there->second.file].folder)
    return 0;
  /* A name that folds onto the one there keeps the spelling already
   * there, as case-blind systems do. */
  std::string name = there != seen.end() ? there->second.name : entry_of(final_path);
  int file = at->second.file;
  seen.erase(at);
  seen[to] = {name, file};
  return 1;
}

int os_remove_name(const char *path)
{
  if (fails())
    return 0;
  return seen.erase(fake_key(entry_of(path))) == 1;
}

int os_list_output_folder(void (*each)(const char *name, void *context), void *context)
{
  if (fails())
    return 0;
  std::vector<std::string> names;
  for (const auto &name : seen)
    names.push_back(name.second.name);
  for (const std::string &name : names)
    each(name.c_str(), context);
  return 1;
}

HANDLE os_find_first(const char *pattern, WIN32_FIND_DATAA *entry)
{
  if (fails())
    return INVALID_HANDLE_VALUE;
  std::string suffix = entry_of(pattern).substr(1); /* after the "*" */
  listing.clear();
  listed = 0;
  for (const auto &name : seen)
    if (matches(name.second.name, suffix))
      listing.push_back(name.second.name);
  if (listing.empty())
    return INVALID_HANDLE_VALUE;
  return os_find_next((HANDLE)&listing, entry) ? (HANDLE)&listing : INVALID_HANDLE_VALUE;
}

int os_find_next(HANDLE search, WIN32_FIND_DATAA *entry)
{
  (void)search;
  if (listed >= listing.size())
    return 0;
  const std::string &name = listing[listed++];
  entry->dwFileAttributes = 0;
  snprintf(entry->cFileName, sizeof(entry->cFileName), "%s", name.c_str());
  return 1;
}

void os_find_close(HANDLE search)
{
  (void)search;
}

int os_ready_for_batch_wait(intptr_t handle)
{
  int file = file_of(handle);
  if (fails() || file < 0)
    return 0;
  /* Only Windows' flush of the data writes it out now; a Linux write is
   * in the system's cache already, where syncfs finds it. */
  if (run.system.wait == WAIT_COVERS_WRITTEN_OUT && run.system.write_out_without_wait) {
    files[file].written_out = files[file].data;
    files[file].was_written_out = true;
  }
  return 1;
}

os_flush_outcome os_make_data_durable(intptr_t handle)
{
  int file = file_of(handle);
  if (fails() || file < 0)
    return OS_FLUSH_FAILED;
  if (waits_here("data"))
    files[file].on_device = files[file].data;
  return OS_FLUSHED;
}

os_flush_outcome os_make_file_system_durable(intptr_t newest)
{
  int file = file_of(newest);
  if (fails() || file < 0)
    return OS_FLUSH_FAILED;
  if (!waits_here("file system"))
    return OS_FLUSHED;
  if (run.system.wait == WAIT_COVERS_FILE_SYSTEM) {
    for (fake_file &f : files)
      f.on_device = f.data;
    on_device = seen;
    return OS_FLUSHED;
  }
  for (fake_file &f : files)
    if (f.was_written_out) {
      f.on_device = f.written_out;
      f.was_written_out = false;
    }
  files[file].on_device = files[file].data;
  return OS_FLUSHED;
}

os_flush_outcome os_make_folder_durable(void)
{
  if (fails())
    return OS_FLUSH_FAILED;
  if (waits_here("folder"))
    on_device = seen;
  return OS_FLUSHED;
}

/* ---- the road that waits for the batch's own copies ---- */

/* The own file is no file of the folder's: only its commit counts.  A
 * copy's data waited for reaches the device's cache (written_out), which
 * only the commit's flush brings onto the device, with every name given
 * before it. */

int os_open_own_file(void)
{
  own_file_open = !fails() && run.system.own_file;
  return own_file_open;
}

os_commit_outcome os_commit_through_own_file(void)
{
  if (fails() || !own_file_open)
    return OS_COMMIT_FAILED;
  if (!waits_here("commit"))
    return OS_COMMITTED;
  for (fake_file &f : files)
    if (f.was_written_out) {
      f.on_device = f.written_out;
      f.was_written_out = false;
    }
  on_device = seen;
  return OS_COMMITTED;
}

/* What the whole file system's wait writes: others write here as much as
 * they keep unwritten, unless that lies elsewhere. */
long long os_device_bytes_written(void)
{
  if (fails())
    return -1;
  return run.system.others_elsewhere ? 0 : (long long)waits * run.system.others_unwritten;
}

/* A write of the run's own, where the system has files without a name,
 * takes the device as long as a copy's; it makes nothing last. */
int os_write_through_own_file(void)
{
  if (!run.system.nameless_files)
    return -1;
  if (fails())
    return 0;
  clock_microseconds += run.system.write_out_microseconds;
  waits_made.push_back("own write");
  return 1;
}

int os_own_file_made_fast_commits(void)
{
  return 0;
}

void os_close_own_file(void)
{
  own_file_open = false;
}

long long os_unwritten_bytes(void)
{
  return fails() ? 0 : run.system.others_unwritten;
}

int os_start_writing_to_device(intptr_t handle)
{
  return !fails() && file_of(handle) >= 0;
}

int os_wait_until_on_device(intptr_t handle)
{
  int file = file_of(handle);
  if (fails() || file < 0)
    return 0;
  clock_microseconds += run.system.write_out_microseconds;
  if (waits_here("copy")) {
    files[file].written_out = files[file].data;
    files[file].was_written_out = true;
  }
  return 1;
}

long long os_microseconds(void)
{
  return fails() ? -1 : clock_microseconds;
}
