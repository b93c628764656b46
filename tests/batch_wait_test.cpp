/*
 * batch_wait_test.cpp: the waits a run's batches make, traced on loop
 * disks of their own: the output folder forced once a batch, beside a
 * writer a batch's own copies waited for where that is sound, and a batch
 * that grows past 4,096 copies only on a quick device.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "folder_test.h"
#include "loop_disk.h"
#include "missing_tool.h"

namespace {

/* strace -f's log, a line a call: the thread, the call's name, the line
 * (strace pads the thread's number with spaces).
 * A call another thread cut into is two lines, "NAME(... <unfinished
 * ...>" and "<... NAME resumed>", both named NAME; resumed says which. */
struct thread_call {
  std::string thread, name, line;
  bool resumed;
};
std::vector<thread_call> thread_calls(const std::string &log)
{
  bytes text = read_file(log);
  std::vector<thread_call> calls;
  for (const std::string &line : text_lines(std::string(text.begin(), text.end()))) {
    size_t space = line.find(' ');
    if (space == std::string::npos)
      continue;
    size_t call = line.find_first_not_of(' ', space); /* strace pads the number */
    if (call == std::string::npos)
      continue;
    std::string rest = line.substr(call);
    bool resumed = rest.compare(0, 4, "<...") == 0;
    size_t start = resumed ? 5 : 0;
    size_t end = rest.find_first_of(resumed ? " " : "(", start);
    if (end == std::string::npos)
      continue;
    calls.push_back({line.substr(0, space), rest.substr(start, end - start), line, resumed});
  }
  return calls;
}

/* What strace -f -y shows of one flush: the descriptor's path and whether
 * the call was a wait for the whole file system. */
struct seen_flush {
  std::string path;
  bool whole_file_system; /* syncfs */
};

/* The calls strace -f -y logged of a run: each call's name and the path
 * of the descriptor it was made on. */
std::vector<std::pair<std::string, std::string>> calls_in(const std::string &log)
{
  std::vector<std::pair<std::string, std::string>> seen;
  for (const thread_call &c : thread_calls(log)) {
    size_t call = c.line.find(c.name + "(");
    if (c.resumed || call == std::string::npos)
      continue;
    size_t path_start = c.line.find('<', call), path_end = c.line.find('>', call);
    if (path_start == std::string::npos || path_end == std::string::npos || path_end < path_start)
      continue;
    seen.push_back({c.name, c.line.substr(path_start + 1, path_end - path_start - 1)});
  }
  return seen;
}

/* The flushes (fsync, fdatasync, syncfs) in strace's log, in order. */
std::vector<seen_flush> flushes_in(const std::string &log)
{
  std::vector<seen_flush> seen;
  for (const auto &call : calls_in(log))
    if (call.first == "fsync" || call.first == "fdatasync" || call.first == "syncfs")
      seen.push_back({call.second, call.first == "syncfs"});
  return seen;
}

/* The road each build takes, seen from outside: with a batch of 256, the
 * output folder is forced once for a run of fewer copies, after every
 * wait for their data; with batches of one, once after each copy's own
 * flush.  So the Windows tests' variant runs the batch road under Wine,
 * and the shipped program keeps the lookup in ntdll, which fails there. */
TEST_F(folder_test, the_output_folder_is_forced_once_a_batch)
{
  if (!shell("command -v strace"))
    GTEST_SKIP() << missing_tool("strace");
  if (!shell("strace -o /dev/null true"))
    GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
  const int photos = 40;
  tiny_photos set = make_tiny_photos(photos);
  for (int i = 0; i < photos; i++)
    put(set.names[i], set.sources[i]);
  make_folder(dir + "/outfile");
  char *real = realpath((dir + "/outfile").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string outfile = real;
  free(real);

  std::string log = root + "/flushes.log";
  run_options options;
  /* Only the flushes, each with its descriptor's path; strace's filter
   * in the kernel keeps Wine's start quick. */
  options.command = traced_command({"strace", "-f", "--seccomp-bpf", "-qq", "-y", "--signal=none",
                                    "--trace=fsync,fdatasync,syncfs", "--output=" + log});
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(listed_names(r.out, true), set.names);
  for (int i = 0; i < photos; i++)
    EXPECT_EQ(copy_of(set.names[i]), set.copies[i]) << set.names[i];

  /* Each flush of the folder, with the number of flushes of copies (or of
   * the file system) since the one before. */
  std::vector<int> copy_flushes_before_folder;
  int since = 0;
  for (const seen_flush &f : flushes_in(log)) {
    if (f.whole_file_system || f.path.compare(0, outfile.size() + 1, outfile + "/") == 0) {
      since++;
    } else if (f.path == outfile) {
      copy_flushes_before_folder.push_back(since);
      since = 0;
    }
  }
  std::string seen;
  for (int n : copy_flushes_before_folder)
    seen += " " + std::to_string(n);
  EXPECT_EQ(since, 0) << "flushes of copies after the folder's last";
  if (batch_under_test() == 1) {
    ASSERT_EQ(copy_flushes_before_folder.size(), (size_t)photos)
        << "the folder forced after each copy's flush, not:" << seen
        << (testing_windows_build() ? " (has Wine's ntdll NtFlushBuffersFileEx now?)" : "");
    for (int n : copy_flushes_before_folder)
      EXPECT_EQ(n, 1) << "copy flushes before each folder flush:" << seen;
  } else {
    ASSERT_EQ(copy_flushes_before_folder.size(), 1u)
        << "the folder forced once for one batch, not after the copy flushes:" << seen;
    EXPECT_GE(copy_flushes_before_folder[0], 1) << "no wait for the batch's data before the moves";
  }
}

/* ext4 made with its inode tables and journal written at once: a fresh
 * one otherwise writes them out in the background after it is mounted,
 * which a wait for the whole file system counts as others' data. */
const std::string MKFS_EXT4 = "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0";

/* The waits of a run's log, in order: "syncfs", "copies" (copies without
 * a name in outfile written out and waited for, sync_file_range, one or
 * more in a row) and "commit" (an fsync of such a file, the run's own). */
std::string waits_in(const std::string &log)
{
  std::string waits;
  for (const auto &call : calls_in(log)) {
    bool nameless_in_outfile = call.second.find("/outfile/#") != std::string::npos;
    std::string kind = call.first == "syncfs"                                   ? "syncfs"
                       : call.first == "sync_file_range" && nameless_in_outfile ? "copies"
                       : call.first == "fsync" && nameless_in_outfile           ? "commit"
                                                                                : "";
    bool again =
        kind == "copies" && waits.size() >= 7 && waits.compare(waits.size() - 7, 7, "copies ") == 0;
    if (!kind.empty() && !again)
      waits += kind + " ";
  }
  return waits.empty() ? waits : waits.substr(0, waits.size() - 1);
}

/* Runs the program under strace over the photos of set in folder, into a
 * fresh outfile, with open_files for it and a fault or a delay (inject,
 * or empty), and checks the copies; gives the run's waits (waits_in, with
 * a space after each).  A loaded machine may make a quick device take the
 * first copies slowly: where that gives waits_slow (not empty), the run is
 * made again, twice at most. */
std::string waits_of_run(const std::string &folder, const std::string &root, const tiny_photos &set,
                         uint64_t open_files, const std::string &inject,
                         const std::string &waits_slow)
{
  std::string log = root + "/calls.log", waits;
  for (int attempt = 0; attempt < 3; attempt++) {
    remove_tree(folder + "/outfile");
    make_folder(folder + "/outfile");
    run_options options;
    options.open_files_limit = open_files;
    std::vector<std::string> tracer = {"strace",
                                       "-f",
                                       "--seccomp-bpf",
                                       "-qq",
                                       "-y",
                                       "--signal=none",
                                       "--trace=fsync,fdatasync,syncfs,sync_file_range,utimensat",
                                       "--output=" + log};
    if (!inject.empty())
      tracer.push_back(inject);
    options.command = traced_command(tracer);
    run_result r = run_rejpeg({program_path(folder)}, root, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listed_names(r.out, true), set.names);
    for (size_t i = 0; i < set.names.size(); i++) {
      bytes copy = read_file(folder + "/outfile/" + set.names[i]);
      EXPECT_EQ(copy, set.copies[i]) << set.names[i];
      if (copy != set.copies[i])
        break;
    }
    waits = waits_in(log) + " ";
    if (waits_slow.empty() || waits != waits_slow)
      break;
  }
  return waits;
}

/* Beside a neighbour that keeps NEIGHBOUR_MB unwritten, in batches of 20: on ext4
 * (with its journal) or on xfs, where the device takes the first copies
 * quickly, the first three batches wait for their own copies only (each
 * copy written out and waited for, then one fsync of a file without a
 * name in outfile, the run's own) before any syncfs, which would write the
 * neighbour's data out as well; the fourth waits with syncfs, which shows
 * whether others write here, and the fifth follows it.  Where the device
 * is slow (each sync_file_range made to take 5 ms), syncfs first.  On ext2
 * (no journal), syncfs each time; on an ext4 that makes fast commits, or
 * where the run's own file takes no change, syncfs from the first
 * batch's commit on. */
TEST_F(folder_test, beside_a_writer_a_batch_waits_for_its_own_copies_where_that_is_sound)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Linux program's waits";
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a loop file needs root";
  if (!shell("command -v strace"))
    GTEST_SKIP() << missing_tool("strace");
  if (!shell("strace -o /dev/null true"))
    GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
  hold_unwritten_data_turn(true);
  const int photos = 100, batch = 20;
  const std::string own = "copies commit ", slow_disk = "--inject=sync_file_range:delay_exit=5000";
  struct fs_case {
    std::string mkfs;       /* the command, the image's path follows */
    std::string inject;     /* a fault or a delay strace makes, or empty */
    bool elsewhere;         /* the neighbour writes on another file system */
    std::string waits;      /* waits_in the run's log */
    std::string waits_slow; /* what a device that took the first copies
                               slowly gives (a loaded machine may), or empty */
  };
  const std::vector<fs_case> cases = {
      {MKFS_EXT4, "", false, own + own + own + "syncfs " + own,
       "copies syncfs " + own + own + own + own},
      {"mkfs.xfs -q -f", "", false, own + own + own + "syncfs " + own,
       "copies syncfs " + own + own + own + own},
      /* Others' data on another file system: syncfs writes none of it. */
      {MKFS_EXT4, "", true, own + own + own + "syncfs syncfs ",
       "copies syncfs syncfs syncfs syncfs syncfs "},
      {MKFS_EXT4, slow_disk, false, "copies syncfs " + own + own + own + own, ""},
      {"mkfs.ext2 -q -F", "", false, "syncfs syncfs syncfs syncfs syncfs ", ""},
      {MKFS_EXT4 + " -O fast_commit", "", false, own + "syncfs syncfs syncfs syncfs syncfs ",
       "copies syncfs syncfs syncfs syncfs syncfs "},
      /* The run's own file cannot take new times (after the first batch's
       * dates): the batch waits with syncfs instead. */
      {MKFS_EXT4, "--inject=utimensat:error=EPERM:when=" + std::to_string(batch + 1), false,
       "copies syncfs syncfs syncfs syncfs syncfs ", ""},
  };
  tiny_photos set = make_tiny_photos(photos);
  std::string image = root + "/disk.img", mount_point = root + "/disk";
  make_folder(mount_point);
  for (const fs_case &c : cases) {
    SCOPED_TRACE(c.mkfs + " " + c.inject + (c.elsewhere ? " the neighbour elsewhere" : ""));
    if (!shell("command -v " + c.mkfs.substr(0, c.mkfs.find(' ')))) {
      ADD_FAILURE() << missing_tool(c.mkfs.substr(0, c.mkfs.find(' ')));
      continue;
    }
    /* Elsewhere: a file system of the neighbour's own, which no other
     * test's wait writes out (made first: a failed step leaves nothing
     * mounted). */
    std::string other_image = root + "/elsewhere.img", other_mount_point = root + "/elsewhere";
    loop_disk other = {other_image, other_mount_point, false, ""};
    if (c.elsewhere) {
      if (!path_exists(other_mount_point))
        make_folder(other_mount_point);
      std::string why = make_neighbour_disk(other, MKFS_EXT4);
      ASSERT_TRUE(why.empty()) << "set-up: " << why;
    }
    loop_disk disk = {image, mount_point, false, ""};
    std::string why = make_neighbour_disk(disk, c.mkfs);
    ASSERT_TRUE(why.empty()) << "set-up: " << why;
    std::string folder = mount_point + "/photos";
    make_folder(folder);
    for (int i = 0; i < photos; i++)
      write_file(folder + "/" + set.names[i], set.sources[i]);
    neighbour_writer neighbour;
    start_neighbour(&neighbour, (c.elsewhere ? other_mount_point : mount_point) + "/neighbour");

    std::string waits =
        waits_of_run(folder, root, set, OPEN_FILES_BESIDE_A_BATCH + batch, c.inject, c.waits_slow);
    stop_neighbour(&neighbour);
    EXPECT_EQ(waits, c.waits);
    unmount_disk(disk);
    if (c.elsewhere)
      unmount_disk(other);
  }
}

/* On a quick disk a batch grows past its first 4,096 copies, to 8,192
 * (its wait made behind the walk, which writes the next): 8,200 tiny
 * photos take two syncfs, once the device has been timed on two writes of
 * a file of the run's own, each waited for; on ext4 with its journal
 * beside a neighbour that keeps NEIGHBOUR_MB unwritten, both batches wait
 * for their own copies (on a quick disk, others' data of 16 KB a copy and
 * 4 MB on top is enough).  Where the device is slow (each sync_file_range
 * made to take 5 ms), a card, batches stay at 4,096: three syncfs. */
TEST_F(folder_test, a_batch_grows_past_4096_copies_only_on_a_quick_device)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Linux program's batches (Windows holds 256 copies a batch)";
  if (!shell("command -v strace"))
    GTEST_SKIP() << missing_tool("strace");
  if (!shell("strace -o /dev/null true"))
    GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
  hold_unwritten_data_turn(true);
  const int photos = 8200;
  struct rlimit files;
  if (geteuid() != 0 && (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < 2 * photos + 64))
    GTEST_SKIP() << "the open-file limit holds no batch of " << photos << " copies";
  tiny_photos set = make_tiny_photos(photos);
  for (int i = 0; i < photos; i++)
    put(set.names[i], set.sources[i]);
  /* The neighbour's row on ext4 with its journal, on a loop file. */
  std::string image = root + "/disk.img", mount_point = root + "/disk";
  loop_disk disk = {image, mount_point, false, ""};
  make_folder(mount_point);
  struct speed_case {
    std::string label, inject;
    bool neighbour;
    std::string waits;
    std::string waits_slow; /* what a loaded machine may make of a quick
                               disk, or empty */
  };
  const std::vector<speed_case> cases = {
      {"a quick disk", "", false, "copies syncfs syncfs ", "copies syncfs syncfs syncfs "},
      {"a quick disk beside a writer", "", true, "copies commit copies commit ",
       "copies syncfs copies commit copies commit "},
      {"a slow device", "--inject=sync_file_range:delay_exit=5000", false,
       "copies syncfs syncfs syncfs ", ""},
  };
  for (const speed_case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string folder = dir;
    if (c.neighbour) {
      if (geteuid() != 0)
        continue; /* mounting a loop file needs root */
      std::string why = make_neighbour_disk(disk, MKFS_EXT4);
      ASSERT_TRUE(why.empty()) << "set-up: " << why;
      folder = mount_point + "/photos";
      make_folder(folder);
      for (int i = 0; i < photos; i++)
        write_file(folder + "/" + set.names[i], set.sources[i]);
    }
    neighbour_writer neighbour;
    if (c.neighbour)
      start_neighbour(&neighbour, mount_point + "/neighbour");
    std::string waits = waits_of_run(folder, root, set, 2 * photos + 64, c.inject, c.waits_slow);
    stop_neighbour(&neighbour);
    if (c.neighbour)
      unmount_disk(disk);
    EXPECT_EQ(waits, c.waits);
  }

  /* The device is timed on writes of a file of the run's own, no copy
   * among them: one that fails as the device is timed touches no copy,
   * and the device counts as slow (batches of 4,096, three syncfs); every
   * copy takes its name. */
  remove_tree(dir + "/outfile");
  make_folder(dir + "/outfile");
  run_options options;
  options.open_files_limit = 2 * photos + 64;
  options.command = traced_command(
      {"strace", "-f", "-qq", "-o", "/dev/null", "--inject=sync_file_range:error=EIO:when=1"});
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listed_names(r.out, true), set.names);
  EXPECT_EQ(list_folder(dir + "/outfile").size(), (size_t)photos);
  /* The first batch is timed at 512 copies, where its waits may go behind
   * the walk (the open files hold two batches of 8,192). */
  const int timed_at = 512;
  std::vector<std::string> first(set.names.begin(), set.names.begin() + timed_at);

  /* Ctrl+C as the device is timed: the interrupt waits for the walk,
   * whose batch (every copy of it reported done) takes its names before
   * the run ends as the interrupt ends it. */
  remove_tree(dir + "/outfile");
  make_folder(dir + "/outfile");
  options.command =
      traced_command({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=sync_file_range", "-e",
                      "inject=sync_file_range:signal=SIGINT:when=1"});
  r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(listed_names(r.out, true), first);
  EXPECT_EQ(list_folder(dir + "/outfile"), first);
  for (int i = 0; i < timed_at; i++)
    ASSERT_EQ(copy_of(set.names[i]), set.copies[i]) << set.names[i];
}

/* Where the open files hold two batches of 8,192 copies, a batch's wait
 * is made behind the walk: 8,200 tiny photos, every syncfs held 3 s by
 * strace.  The first syncfs is made by a thread other than the walk's,
 * and the walk opens photos while it waits.  Then, with the interrupt
 * sent as the walk opens a photo after the first batch's wait has begun
 * behind it, the interrupt road waits for that wait and gives its copies
 * their names, then commits the rest: every copy reported done is in
 * outfile, whole, and nothing else is.  A wait behind the walk that fails
 * (every syncfs made to fail) gives no copy its name, and says so for
 * each copy reported done. */
TEST_F(folder_test, a_batch_waits_behind_the_walk_and_an_interrupt_waits_for_it)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Linux program's waits (Windows makes every wait on the walk)";
  if (!shell("command -v strace"))
    GTEST_SKIP() << missing_tool("strace");
  if (!shell("strace -o /dev/null true"))
    GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
  const int photos = 8200;
  struct rlimit files;
  if (geteuid() != 0 && (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max < 2 * photos + 64))
    GTEST_SKIP() << "the open-file limit holds no two batches of 8,192 copies";
  tiny_photos set = make_tiny_photos(photos);
  for (int i = 0; i < photos; i++)
    put(set.names[i], set.sources[i]);
  std::string log = root + "/calls.log";
  run_options options;
  options.open_files_limit = 2 * photos + 64; /* two batches, and room beside them */
  options.command =
      traced_command({"strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=syncfs,openat", "-e",
                      "inject=syncfs:delay_exit=3000000", "-o", log});
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listed_names(r.out, true), set.names);
  for (int i = 0; i < photos; i++)
    ASSERT_EQ(copy_of(set.names[i]), set.copies[i]) << set.names[i];
  std::vector<thread_call> calls = thread_calls(log);
  auto is_photo = [&](const thread_call &c) {
    return c.name == "openat" && c.line.find("\"" + dir + "/") != std::string::npos &&
           c.line.find(".jpg\"") != std::string::npos;
  };
  std::string walk;
  size_t first_wait = calls.size();
  for (size_t i = 0; i < calls.size() && first_wait == calls.size(); i++) {
    if (walk.empty() && is_photo(calls[i]))
      walk = calls[i].thread;
    if (calls[i].name == "syncfs" && !calls[i].resumed)
      first_wait = i;
  }
  ASSERT_LT(first_wait, calls.size()) << "no syncfs";
  const std::string waiter = calls[first_wait].thread;
  EXPECT_NE(waiter, walk) << "the first batch's wait was made on the walk";
  int opened_meanwhile = 0;
  for (size_t i = first_wait + 1; i < calls.size(); i++) {
    if (calls[i].thread == waiter)
      break; /* the wait has returned */
    opened_meanwhile += calls[i].thread == walk && is_photo(calls[i]);
  }
  EXPECT_GT(opened_meanwhile, 0) << "the walk opened no photo while the first batch waited";

  /* The interrupt as the walk opens the first photo after the first
   * batch's wait began behind it (strace counts each thread's calls apart,
   * and sends no signal where it traces through seccomp), the waits held
   * 1 s: the road waits for the batch behind, and names it. */
  int when = 0;
  for (size_t i = 0; i < calls.size(); i++) {
    if (calls[i].thread == walk && calls[i].name == "openat" && !calls[i].resumed)
      when++;
    if (i > first_wait && calls[i].thread == walk && is_photo(calls[i]))
      break;
  }
  remove_tree(dir + "/outfile");
  make_folder(dir + "/outfile");
  options.command =
      traced_command({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs,openat", "-e",
                      "inject=syncfs:delay_exit=1000000", "-e",
                      "inject=openat:signal=SIGINT:when=" + std::to_string(when)});
  r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> done = listed_names(r.out, true);
  EXPECT_GT(done.size(), 0u);
  EXPECT_LT(done.size(), (size_t)photos) << "the interrupt did not cut the run short";
  EXPECT_EQ(list_folder(dir + "/outfile"), done);
  for (size_t i = 0; i < done.size(); i++)
    ASSERT_EQ(copy_of(set.names[i]), set.copies[i]) << set.names[i];

  /* Every wait for the file system fails, the wait behind the walk too:
   * each copy reported done is either named once as lost or whole at its
   * name (a last batch of one copy waits with fdatasync), never both. */
  remove_tree(dir + "/outfile");
  make_folder(dir + "/outfile");
  options.command = traced_command({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs",
                                    "-e", "inject=syncfs:error=EIO"});
  r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lost = text_lines(r.err);
  std::set<std::string> named(lost.begin(), lost.end());
  EXPECT_GT(lost.size(), 0u);
  EXPECT_EQ(lost.size(), named.size()) << "a copy named twice";
  std::vector<std::string> in_place = list_folder(dir + "/outfile");
  std::set<std::string> placed(in_place.begin(), in_place.end());
  done = listed_names(r.out, true);
  EXPECT_EQ(lost.size() + in_place.size(), done.size());
  for (size_t i = 0; i < done.size(); i++) {
    bool was_lost = named.count("can't write " + dir + "/outfile/" + done[i]) > 0;
    EXPECT_NE(was_lost, placed.count(done[i]) > 0) << done[i];
    if (placed.count(done[i])) {
      EXPECT_EQ(copy_of(done[i]), set.copies[i]) << done[i];
    }
  }
}

} // namespace
