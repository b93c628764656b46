/*
 * durability_test.cpp: copies that last.  A power cut in the middle of a
 * run (on an ext4 file system of a loop file, cut with the shutdown ioctl
 * that loses what the journal has not committed) never leaves a broken
 * copy, and every copy whose batch was committed is there; runs of both
 * builds over one folder see each other's copies; no run waits on
 * another's lock.  Which waits a run's batches make, traced, is
 * batch_wait_test.cpp's; the loop disks both use are loop_disk.cpp's.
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
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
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

/* The shutdown ioctl of ext4 (and xfs), and its flag that drops the
 * journal's uncommitted transactions: what a power cut leaves. */
#define SHUTDOWN_IOCTL _IOR('X', 125, uint32_t)
#define SHUTDOWN_NOLOGFLUSH 0x2

/* The disks of the power-cut rounds: ext4 on 64 MB. */
const int CUT_DISK_MB = 64;
const std::string MKFS_CUT_DISK = "mkfs.ext4 -q -F";

/* Why this machine cannot cut power under a file system, or empty. */
std::string power_cut_unavailable(const loop_disk &disk)
{
  if (geteuid() != 0)
    return "mounting a loop file needs root";
  if (!shell("command -v mkfs.ext4"))
    return missing_tool("mkfs.ext4");
  if (disk.through_fuse && (!shell("command -v bindfs") || !shell("command -v fusermount")))
    return missing_tool("bindfs");
  make_folder(disk.mount_point);
  if (disk.through_fuse)
    make_folder(disk.fuse_mount_point);
  std::string why = make_fresh_disk(disk, CUT_DISK_MB, MKFS_CUT_DISK);
  if (why.empty())
    why = unmount_disk(disk);
  return why.empty() ? "" : "cannot make and mount a disk here: " + why;
}

/* Forces journal commits all the time, as any program calling fsync on
 * the same disk does: without it a short run's moves would rarely reach
 * the journal before the cut, and the test would prove little. */
void force_commits(const std::string &path, const std::atomic<bool> *stop)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0)
    return;
  for (unsigned i = 0; !*stop; i++) {
    if (pwrite(fd, &i, sizeof(i), 0) != (ssize_t)sizeof(i) || fsync(fd) != 0)
      break;
    usleep(500);
  }
  close(fd);
}

/* force_commits in a thread of its own, stopped on every road out. */
struct commit_forcer {
  std::atomic<bool> stop{false};
  std::thread thread;
  void start(const std::string &path) { thread = std::thread(force_commits, path, &stop); }
  void end(void)
  {
    stop = true;
    if (thread.joinable())
      thread.join();
  }
  ~commit_forcer() { end(); }
};

void sync_disk(const loop_disk &disk)
{
  int fd = open(disk.mount_point.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(syncfs(fd), 0);
  close(fd);
}

/* Cuts the power under a mounted file system: what its journal had not
 * committed is lost.  True when the cut was made. */
bool cut_power(const std::string &mount_point)
{
  int fd = open(mount_point.c_str(), O_RDONLY | O_DIRECTORY);
  uint32_t flags = SHUTDOWN_NOLOGFLUSH;
  bool cut = fd >= 0 && ioctl(fd, SHUTDOWN_IOCTL, &flags) == 0;
  if (fd >= 0)
    close(fd);
  return cut;
}

struct cut_round {
  bool rewrite;              /* over earlier copies */
  uint64_t open_files_limit; /* BATCH_OPEN_FILES, ONE_COPY_OPEN_FILES, or 0
                                (the Windows program) */
  double at;                 /* of the uncut run's time; < 0: no cut */
  int held_at = -1;          /* or, at a named point, which always cuts the
                                run short: as its opening of this photo (its
                                index) returns, where it is held for the cut */
};

/* True when strace may hold the program at a named point here. */
bool strace_runs_here(void)
{
  return shell("strace -D -qq -o /dev/null true");
}

struct cut_result {
  double seconds = 0; /* of the run */
  bool cut_short = false;
};

/* What a disk mounted again after a power cut holds in outfile, below
 * photos, against what the run r reported: no broken copy, every copy of
 * a batch committed before the cut, and no copy reported done lost
 * without a word.  one_copy_batches: each copy was forced on its own;
 * through_fuse: the named road, whose folder is forced at the end of the
 * run only; killed: the run was killed at the cut. */
void check_what_lasted(const std::string &photos, const tiny_photos &set, bool rewrite,
                       bool one_copy_batches, bool through_fuse, const run_result &r,
                       bool killed = false)
{
  std::vector<std::string> done_names = listed_names(r.out, true);
  std::set<std::string> reported_done(done_names.begin(), done_names.end());
  size_t done = done_names.size();
  /* A batch is committed before the done mark of its last copy.  The
   * Windows program forces the folder after each batch, and a batch forced
   * on its own forces its name too.  Otherwise the names of a batch last
   * with the next batch's wait, so that a cut may take the names the batch
   * before the cut took as well as the batch that was filling. */
  size_t batch = one_copy_batches ? 1 : batch_under_test();
  bool names_last_at_once = (one_copy_batches && !through_fuse) || testing_windows_build();
  size_t whole_batches = done / batch;
  size_t committed = (names_last_at_once  ? whole_batches
                      : whole_batches > 0 ? whole_batches - 1
                                          : 0) *
                     batch;
  /* Through FUSE the folder is forced at the end of the run only: the
   * name the last copy took before the cut may not last, and nothing
   * after the cut tells the program so. */
  size_t may_go_silently = through_fuse ? 1 : 0;
  /* A run killed at the cut says nothing after it: the copies reported
   * done whose names were not yet made last may go without a word. */
  if (killed)
    may_go_silently = done - committed;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < set.names.size(); i++)
    index[set.names[i]] = i;
  std::set<std::string> present;
  std::vector<std::string> broken, lost;
  for (const std::string &name : list_folder(photos + "/outfile")) {
    if (ends_with(name, TEMPORARY_SUFFIX))
      continue; /* the next complete run removes it */
    auto at = index.find(name);
    ASSERT_NE(at, index.end()) << "a name that is no copy's: " << name;
    bytes content = read_file(photos + "/outfile/" + name);
    if (content != set.copies[at->second] && !(rewrite && content == set.earlier[at->second]))
      broken.push_back(name + " (" + std::to_string(content.size()) + " bytes)");
    present.insert(name);
  }
  for (size_t i = 0; i < committed; i++)
    if (!present.count(set.names[i]) ||
        read_file(photos + "/outfile/" + set.names[i]) != set.copies[i])
      lost.push_back(set.names[i]);
  /* A copy reported done that is not there, new, was reported lost. */
  std::vector<std::string> silently_lost;
  for (size_t i = 0; i < set.names.size(); i++) {
    std::string path = photos + "/outfile/" + set.names[i];
    std::string composed_path = composed(photos, "outfile" + separator() + set.names[i]);
    bool reported = r.err.find("can't write " + composed_path + eol("\n")) != std::string::npos ||
                    r.err.find("can't open " + composed_path + eol("\n")) != std::string::npos;
    if (reported_done.count(set.names[i]) && !reported &&
        !(present.count(set.names[i]) && read_file(path) == set.copies[i]))
      silently_lost.push_back(set.names[i]);
  }
  EXPECT_LE(silently_lost.size(), may_go_silently)
      << "copies reported done, then lost without a word, the first: " << silently_lost[0];
  EXPECT_EQ(broken.size(), 0u) << "broken copies, the first: " << broken[0];
  EXPECT_EQ(lost.size(), 0u) << "copies of a batch committed before the cut (" << committed
                             << " were reported done in whole batches) that are not there,"
                             << " the first: " << lost[0];
}

/* One round on a fresh file system: the photos, earlier copies, a run,
 * the power cut, and what the disk holds once mounted again. */
void run_cut_round(const loop_disk &disk, const tiny_photos &set, const cut_round &round,
                   double uncut_seconds, cut_result *result)
{
  std::string why = make_fresh_disk(disk, CUT_DISK_MB, MKFS_CUT_DISK);
  ASSERT_TRUE(why.empty()) << "set-up: " << why;
  std::string photos = disk.mount_point + "/photos"; /* seen on ext4 itself */
  make_folder(photos);
  make_folder(photos + "/outfile");
  for (size_t i = 0; i < set.names.size(); i++) {
    write_file(photos + "/" + set.names[i], set.sources[i]);
    if (round.rewrite)
      write_file(photos + "/outfile/" + set.names[i], set.earlier[i]);
  }
  sync_disk(disk);

  commit_forcer neighbour;
  neighbour.start(disk.mount_point + "/neighbour");
  run_options options;
  options.open_files_limit = round.open_files_limit;
  std::string mount_point = disk.mount_point;
  if (round.held_at >= 0) {
    options.timeout_seconds = 300; /* a run held for good fails */
  } else if (round.at >= 0) {
    options.kill_after = uncut_seconds * round.at;
    options.at_kill_after = [mount_point]() { cut_power(mount_point); };
  }
  std::string held_photo =
      round.held_at >= 0 ? disk.working_point() + "/photos/" + set.names[round.held_at] : "";
  bool held = false;
  if (round.held_at >= 0) {
    options.command = traced_command(stopped_at_opening(held_photo));
    options.while_running = [&](pid_t pid) {
      if (!held_at_opening(pid, held_photo))
        return;
      held = cut_power(mount_point);
      kill(pid, SIGCONT);
    };
  }
  auto started = std::chrono::steady_clock::now();
  run_result r = run_rejpeg({program_path(disk.working_point() + "/photos")}, "/", options);
  result->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  neighbour.end();
  if (round.held_at >= 0) {
    ASSERT_TRUE(held) << "the run was never held at " << held_photo << " for the cut: status "
                      << r.status << ", signal " << r.signal;
    EXPECT_FALSE(r.timed_out);
  }
  if (round.at < 0 &&
      round.held_at < 0) { /* nothing cut: cut now, after the run, to see it lasts */
    ASSERT_TRUE(cut_power(disk.mount_point));
  }
  EXPECT_EQ(r.status, 1);
  result->cut_short = listed_names(r.out, true).size() < set.names.size();
  why = unmount_disk(disk);
  ASSERT_TRUE(why.empty()) << "set-up: " << why;
  why = mount_disk(disk);
  ASSERT_TRUE(why.empty()) << "the file system does not mount again: " << why;

  bool one_copy_batches = round.open_files_limit == ONE_COPY_OPEN_FILES || disk.through_fuse;
  check_what_lasted(photos, set, round.rewrite, one_copy_batches, disk.through_fuse, r);
  unmount_disk(disk);
}

/* Power cuts at points of a fixed-seed schedule over a run's length, for
 * each open-file limit, fresh and over earlier copies, and natively at a
 * named point as well (held_at, a photo of the last batch), whose run is
 * always cut short.  The run that is not cut is cut once it has returned:
 * everything it reported done is there.  How many runs were cut short. */
int run_cut_schedule(const loop_disk &disk, const tiny_photos &set,
                     const std::vector<uint64_t> &limits, int cuts, int held_at)
{
  std::mt19937 random(20261224);
  std::uniform_real_distribution<double> point(0.0, 1.0);
  bool named = !testing_windows_build() && strace_runs_here();
  int cut_short = 0;
  for (uint64_t limit : limits) {
    std::string road = disk.through_fuse ? "through FUSE"
                       : limit == ONE_COPY_OPEN_FILES
                           ? "batches of one"
                           : "batches of " + std::to_string(batch_under_test());
    cut_result whole;
    {
      SCOPED_TRACE(road + ", a run that is not cut");
      run_cut_round(disk, set, {false, limit, -1}, 0, &whole);
      EXPECT_FALSE(whole.cut_short);
    }
    for (int i = 0; i < cuts; i++) {
      bool rewrite = i % 2 == 1;
      double at = point(random);
      SCOPED_TRACE(road + ", cut at " + std::to_string(at) +
                   (rewrite ? " of a run over earlier copies" : " of a run into a fresh folder"));
      cut_result r;
      run_cut_round(disk, set, {rewrite, limit, at}, whole.seconds, &r);
      if (r.cut_short)
        cut_short++;
    }
    for (bool rewrite : {false, true}) {
      if (!named)
        break;
      SCOPED_TRACE(road + ", cut as " + set.names[held_at] + " is opened" +
                   (rewrite ? " in a run over earlier copies" : " in a run into a fresh folder"));
      cut_result r;
      run_cut_round(disk, set, {rewrite, limit, -1, held_at}, whole.seconds, &r);
      EXPECT_TRUE(r.cut_short) << "the run held for the cut reported every copy done";
      if (r.cut_short)
        cut_short++;
    }
  }
  return cut_short;
}

/* On ext4 itself: the Linux program's copies have no name until their
 * commit; batches of 256 and of one. */
TEST_F(folder_test, a_power_cut_never_leaves_a_broken_copy_and_keeps_committed_batches)
{
  loop_disk disk = {root + "/disk.img", root + "/disk", false, ""};
  std::string why = power_cut_unavailable(disk);
  if (!why.empty())
    GTEST_SKIP() << why;
  tiny_photos set = make_tiny_photos(2 * BATCH_COPIES + 88);
  /* Wine itself needs more open files than that; the Windows program
   * takes the batches it has room for. */
  std::vector<uint64_t> limits = {BATCH_OPEN_FILES, ONE_COPY_OPEN_FILES};
  if (testing_windows_build())
    limits = {0};
  /* Held in the last batch: two batches are reported done, and the
   * first of them is committed. */
  int cut_short = run_cut_schedule(disk, set, limits, 6, 2 * BATCH_COPIES + 44);
  RecordProperty("runs_cut_short", cut_short);
  EXPECT_GT(cut_short, 0) << "no run was cut short: the schedule tested nothing";
}

/* Through FUSE, which makes no file without a name: named temporary
 * files, each forced on its own. */
TEST_F(folder_test, a_power_cut_through_fuse_never_leaves_a_broken_copy)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the named road of the Windows program is its only one, tested on ext4";
  loop_disk disk = {root + "/disk.img", root + "/disk", true, root + "/disk-fuse"};
  std::string why = power_cut_unavailable(disk);
  if (!why.empty())
    GTEST_SKIP() << why;
  tiny_photos set = make_tiny_photos(120);
  int cut_short = run_cut_schedule(disk, set, {0}, 6, 60);
  RecordProperty("runs_cut_short", cut_short);
  EXPECT_GT(cut_short, 0) << "no run was cut short: the schedule tested nothing";

  /* A kill outright there, fresh and over earlier copies, leaves whole
   * copies and named leftovers, which a complete run removes. */
  why = make_fresh_disk(disk, CUT_DISK_MB, MKFS_CUT_DISK);
  ASSERT_TRUE(why.empty()) << "set-up: " << why;
  std::string photos = disk.fuse_mount_point + "/photos";
  make_folder(photos);
  for (size_t i = 0; i < set.names.size(); i++)
    write_file(photos + "/" + set.names[i], set.sources[i]);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_rejpeg({program_path(photos)}, "/").status, 1);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::mt19937 random(20261225);
  std::uniform_real_distribution<double> point(0.0, 1.0);
  for (int i = 0; i < 4; i++) {
    bool rewrite = i % 2 == 1;
    SCOPED_TRACE(std::string("killed ") + (rewrite ? "over earlier copies" : "in a fresh folder"));
    remove_tree(photos + "/outfile");
    make_folder(photos + "/outfile");
    if (rewrite)
      for (size_t n = 0; n < set.names.size(); n++)
        write_file(photos + "/outfile/" + set.names[n], set.earlier[n]);
    run_options options;
    options.kill_signal = SIGKILL;
    options.kill_after = seconds * point(random);
    run_rejpeg({program_path(photos)}, "/", options);
    for (const std::string &name : list_folder(photos + "/outfile")) {
      if (ends_with(name, TEMPORARY_SUFFIX))
        continue;
      size_t n = (size_t)(std::find(set.names.begin(), set.names.end(), name) - set.names.begin());
      ASSERT_LT(n, set.names.size()) << "a name that is no copy's: " << name;
      bytes content = read_file(photos + "/outfile/" + name);
      EXPECT_TRUE(content == set.copies[n] || (rewrite && content == set.earlier[n])) << name;
    }
  }
  ASSERT_EQ(run_rejpeg({program_path(photos)}, "/").status, 1);
  std::vector<std::string> left = list_folder(photos + "/outfile");
  EXPECT_EQ(left, set.names) << "a complete run leaves every copy and no leftover";
  for (size_t n = 0; n < set.names.size(); n++)
    EXPECT_EQ(read_file(photos + "/outfile/" + set.names[n]), set.copies[n]) << set.names[n];
  unmount_disk(disk);
}

/* ---- a power cut that loses the device's cache ---- */

/* The slow-disk helper's slowdisk-mount (its path in REJPEG_SLOWDISK_MOUNT;
 * CMake's REJPEG_SLOWDISK_MOUNT sets it for the tests): with
 * SLOWDISK_VOLATILE=1 its device keeps what is written in a cache until a
 * flush request, and its cut is a power cut that throws the cache away
 * and mounts the file system again from what the device kept. */
struct volatile_disk {
  std::string script, mount_point, type; /* type: ext4 or xfs */
  bool up = false;
  int lock = -1; /* on the script: one such disk at a time */
  ~volatile_disk()
  {
    if (up)
      shell(shell_quoted(script) + " down " + shell_quoted(mount_point) + " > /dev/null 2>&1");
    if (lock >= 0)
      close(lock);
  }
};

/* The loop device the disk is mounted from (a cut mounts it again from
 * another); empty when it is not mounted. */
std::string mounted_device(const volatile_disk &disk, const std::string &root)
{
  /* (shell sends standard output away: the command is grouped.) */
  std::string file = root + "/device";
  if (!shell("(findmnt -no SOURCE " + shell_quoted(disk.mount_point) + " > " + shell_quoted(file) +
             ")"))
    return "";
  bytes text = read_file(file);
  std::string device(text.begin(), text.end());
  while (!device.empty() && device.back() == '\n')
    device.pop_back();
  return device;
}

/* Brings the device up; why it cannot, or empty. */
std::string bring_up(volatile_disk *disk, const std::string &root)
{
  const char *script = getenv("REJPEG_SLOWDISK_MOUNT");
  if (script == NULL || *script == '\0')
    return "REJPEG_SLOWDISK_MOUNT does not name the slow-disk helper's slowdisk-mount";
  if (geteuid() != 0)
    return "the slow disk needs root";
  if (!shell("command -v mkfs." + disk->type))
    return missing_tool("mkfs." + disk->type);
  disk->script = script;
  /* The runs of this test (each file system, each build) take turns:
   * a cut takes a free loop device again, which another cut may take
   * first. */
  take_turns_with_loop_disks();
  disk->lock = open(script, O_RDONLY | O_CLOEXEC);
  if (disk->lock < 0 || flock(disk->lock, LOCK_EX) != 0)
    return "cannot open " + disk->script;
  std::string log = root + "/slowdisk.log";
  /* No delays: only the cache matters here.  xfs needs 300 MB, and the
   * neighbour its own. */
  disk->up = shell("(SLOWDISK_VOLATILE=1 " + shell_quoted(disk->script) + " up " +
                   shell_quoted(disk->mount_point) + " " + std::to_string(320 + NEIGHBOUR_MB) +
                   " 0 0 > " + shell_quoted(log) + " 2>&1)");
  if (!disk->up) {
    bytes said = read_file(log);
    return "the slow disk does not come up: " + std::string(said.begin(), said.end());
  }
  return mounted_device(*disk, root).empty() ? "the slow disk is not mounted" : "";
}

/* A fresh file system of the disk's type, mounted; why it cannot be had,
 * or empty. */
std::string format_disk(const volatile_disk &disk, const std::string &root)
{
  std::string device = mounted_device(disk, root);
  if (device.empty())
    return "the slow disk is not mounted at " + disk.mount_point;
  std::string force = disk.type == "xfs" ? " -f " : " -F ";
  std::string why = shell_failure("umount " + shell_quoted(disk.mount_point));
  if (why.empty())
    why = shell_failure("mkfs." + disk.type + " -q" + force + shell_quoted(device));
  if (why.empty())
    why = shell_failure("mount -w " + shell_quoted(device) + " " + shell_quoted(disk.mount_point));
  return why;
}

/* A fresh file system of the disk's, with the photos (and earlier copies)
 * on the device; the photos' folder. */
std::string put_volatile_photos(const volatile_disk &disk, const std::string &root,
                                const tiny_photos &set, bool rewrite)
{
  std::string why = format_disk(disk, root);
  EXPECT_TRUE(why.empty()) << "set-up: " << why;
  std::string photos = disk.mount_point + "/photos";
  make_folder(photos);
  make_folder(photos + "/outfile");
  for (size_t i = 0; i < set.names.size(); i++) {
    write_file(photos + "/" + set.names[i], set.sources[i]);
    if (rewrite)
      write_file(photos + "/outfile/" + set.names[i], set.earlier[i]);
  }
  EXPECT_TRUE(shell("sync -f " + shell_quoted(photos)));
  return why.empty() ? photos : "";
}

/* One round: a fresh file system, the photos (and earlier copies), a run
 * with or without the neighbour writing, and the power cut at `at` of
 * uncut_seconds (or once the run has returned); then what lasted. */
void run_volatile_round(const volatile_disk &disk, const std::string &root, const tiny_photos &set,
                        bool rewrite, bool neighbour_writes, double at, double uncut_seconds,
                        cut_result *result, int held_at = -1)
{
  std::string photos = put_volatile_photos(disk, root, set, rewrite);
  ASSERT_FALSE(photos.empty());
  neighbour_writer neighbour;
  if (neighbour_writes)
    start_neighbour(&neighbour, disk.mount_point + "/neighbour");

  /* The cut runs on its own: it waits until the neighbour, which the cut
   * file system fails, has let go of it. */
  std::string cut_done = disk.mount_point + ".cut-done";
  /* Only while the disk is mounted: the cut shuts down whatever file
   * system holds the folder. */
  std::string cut = "(mountpoint -q " + shell_quoted(disk.mount_point) + " && " +
                    shell_quoted(disk.script) + " cut " + shell_quoted(disk.mount_point) +
                    "; touch " + shell_quoted(cut_done) + ") > /dev/null 2>&1";
  unlink(cut_done.c_str());
  run_options options;
  options.open_files_limit = BATCH_OPEN_FILES;
  if (at >= 0) { /* the power goes: the run stops with it */
    options.kill_after = uncut_seconds * at;
    options.kill_signal = SIGKILL;
    options.at_kill_after = [cut]() { shell(cut + " &"); };
  }
  /* Or as the run is held at its opening of a photo (a named point). */
  std::string held_photo = held_at >= 0 ? photos + "/" + set.names[held_at] : "";
  bool held = false;
  if (held_at >= 0) {
    options.timeout_seconds = 300; /* a run held for good fails */
    options.command = traced_command(stopped_at_opening(held_photo));
    options.while_running = [&](pid_t pid) {
      if (!held_at_opening(pid, held_photo))
        return;
      held = true;
      kill(pid, SIGKILL);
      shell(cut + " &");
    };
  }
  auto started = std::chrono::steady_clock::now();
  run_result r = run_rejpeg({program_path(photos)}, "/", options);
  result->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result->cut_short = listed_names(r.out, true).size() < set.names.size();
  stop_neighbour(&neighbour);
  if (held_at >= 0) {
    ASSERT_TRUE(held) << "the run was never held at " << held_photo << " for the cut: status "
                      << r.status << ", signal " << r.signal;
    EXPECT_TRUE(result->cut_short) << "the run held for the cut reported every copy done";
  }
  if (at < 0 && held_at < 0) { /* nothing cut: cut now, after the run, to see it lasts */
    ASSERT_TRUE(shell(cut));
  }
  for (int i = 0; i < 1200 && access(cut_done.c_str(), F_OK) != 0; i++)
    usleep(50000);
  ASSERT_EQ(access(cut_done.c_str(), F_OK), 0) << "the power cut did not end";
  unlink(cut_done.c_str());
  ASSERT_TRUE(shell("mountpoint -q " + shell_quoted(disk.mount_point)))
      << "the file system does not mount again (or the cut found no free loop device)";
  if (held_at < 0 && (at < 0 || !result->cut_short)) { /* a held run is killed for its cut */
    EXPECT_EQ(r.status, 1);
  }
  check_what_lasted(photos, set, rewrite, false, false, r, at >= 0 || held_at >= 0);
}

/* Two interrupts close together, then a power cut once the run has
 * returned: every copy reported done lasts.  The run is held as it opens
 * a photo of the first batch; the device's daemon is stopped, and the
 * first interrupt sent as the run goes on, so that its road's first wait
 * for the device waits for good; there the second is sent, and the daemon
 * goes on. */
void run_twice_interrupted_round(const volatile_disk &disk, const std::string &root,
                                 const tiny_photos &set, bool neighbour_writes)
{
  std::string photos = put_volatile_photos(disk, root, set, false);
  ASSERT_FALSE(photos.empty());
  neighbour_writer neighbour;
  if (neighbour_writes)
    start_neighbour(&neighbour, disk.mount_point + "/neighbour");
  bytes pid_text = read_file(disk.mount_point + ".slowdisk/pid");
  pid_t daemon = (pid_t)atol(std::string(pid_text.begin(), pid_text.end()).c_str());
  ASSERT_GT(daemon, 0) << "the slow disk's daemon is not known";
  const std::string held_photo = photos + "/" + set.names[BATCH_COPIES / 2];
  run_options options;
  options.open_files_limit = BATCH_OPEN_FILES;
  options.timeout_seconds = 300;
  options.command = traced_command(stopped_at_opening(held_photo));
  std::string reached;
  options.while_running = [&](pid_t pid) {
    if (!held_at_opening(pid, held_photo))
      return;
    kill(daemon, SIGSTOP);
    kill(pid, SIGINT);
    kill(pid, SIGCONT);
    bool waiting = wait_until(pid, [&] {
      blocked_call in;
      return call_blocked_in(pid, &in) &&
             (in.number == SYS_syncfs || in.number == SYS_fdatasync || in.number == SYS_fsync);
    });
    if (waiting) {
      reached = "the road's wait";
      kill(pid, SIGINT);
    }
    kill(daemon, SIGCONT);
  };
  run_result r = run_rejpeg({program_path(photos)}, "/", options);
  kill(daemon, SIGCONT); /* on every road */
  stop_neighbour(&neighbour);
  ASSERT_EQ(reached, "the road's wait") << "status " << r.status << ", signal " << r.signal;
  EXPECT_EQ(r.signal, SIGINT) << "status " << r.status;
  EXPECT_FALSE(listed_names(r.out, true).empty()) << "the log lost its texts:\n" << r.out;
  std::string cut = "(" + shell_quoted(disk.script) + " cut " + shell_quoted(disk.mount_point) +
                    ") > /dev/null 2>&1";
  ASSERT_TRUE(shell(cut));
  ASSERT_TRUE(shell("mountpoint -q " + shell_quoted(disk.mount_point)))
      << "the file system does not mount again (or the cut found no free loop device)";
  check_what_lasted(photos, set, false, false, false, r);
}

/* On ext4 and on xfs over a device that loses what it was never told to
 * flush: fresh and over earlier copies, alone (where a batch waits with
 * syncfs) and beside a neighbour that keeps much data unwritten (where a
 * batch waits for its own copies and commits the journal through a file
 * of its own), a run not cut, cut after it returns, keeps every copy
 * reported done, and runs cut at points of a fixed-seed schedule leave no
 * broken copy and keep every committed batch; so does a run interrupted
 * twice, cut after it returns. */
class volatile_cache_test : public folder_test, public testing::WithParamInterface<std::string> {};

TEST_P(volatile_cache_test, a_power_cut_that_loses_the_device_cache_keeps_committed_batches)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Linux program's waits; the Windows program's are tested on ext4";
  /* Before the loop disks' turn (take_turns_with_loop_disks). */
  hold_unwritten_data_turn(true);
  volatile_disk disk;
  disk.mount_point = root + "/card";
  disk.type = GetParam();
  std::string why = bring_up(&disk, root);
  if (!why.empty())
    GTEST_SKIP() << why;
  /* Four batches and a part: most cuts come after a batch whose names
   * the next one's wait has made last. */
  tiny_photos set = make_tiny_photos(4 * BATCH_COPIES + 88);
  std::mt19937 random(20261225);
  std::uniform_real_distribution<double> point(0.1, 0.9);
  int cut_short = 0;
  for (bool neighbour_writes : {false, true}) {
    std::string beside = neighbour_writes ? "beside a neighbour writing" : "alone";
    cut_result whole;
    {
      SCOPED_TRACE(disk.type + ", " + beside + ", a run that is not cut");
      run_volatile_round(disk, root, set, false, neighbour_writes, -1, 0, &whole);
      EXPECT_FALSE(whole.cut_short);
    }
    for (int i = 0; i < 4; i++) {
      bool rewrite = i % 2 == 1;
      double at = point(random);
      SCOPED_TRACE(disk.type + ", " + beside + ", cut at " + std::to_string(at) +
                   (rewrite ? " of a run over earlier copies" : " of a run into a fresh folder"));
      cut_result r;
      run_volatile_round(disk, root, set, rewrite, neighbour_writes, at, whole.seconds, &r);
      if (r.cut_short)
        cut_short++;
    }
    /* And as a photo of the last batch is opened: three batches are
     * reported done, two of them committed. */
    if (strace_runs_here()) {
      const int held_at = 3 * BATCH_COPIES + 44;
      SCOPED_TRACE(disk.type + ", " + beside + ", cut as " + set.names[held_at] + " is opened");
      cut_result r;
      run_volatile_round(disk, root, set, false, neighbour_writes, -1, whole.seconds, &r, held_at);
      if (r.cut_short)
        cut_short++;
    }
    if (strace_runs_here()) {
      SCOPED_TRACE(disk.type + ", " + beside + ", interrupted twice, cut after the run");
      run_twice_interrupted_round(disk, root, set, neighbour_writes);
    }
  }
  RecordProperty("runs_cut_short", cut_short);
  EXPECT_GT(cut_short, 0) << "no run was cut short: the schedule tested nothing";
}

INSTANTIATE_TEST_SUITE_P(file_systems, volatile_cache_test, testing::Values("ext4", "xfs"));

/* A native run and a Windows run over one folder at once see each other's
 * temporary files as in use: every copy is whole; a run that meets a copy
 * the other is writing stops.  The runs go over earlier
 * copies, so that the native one takes temporary names too (a copy
 * without a name needs one to replace an earlier copy). */
TEST_F(folder_test, a_native_run_and_a_windows_run_at_once_leave_only_whole_copies)
{
  if (!testing_windows_build())
    GTEST_SKIP() << "races the Windows program against the native one: run with the Windows build";
  photo_recipe recipe = {48, "p%d.jpg", 1600, 1200}; /* each a pixel wider */
  test_photos made = make_photos(recipe);
  write_photos(made, dir);
  std::vector<std::string> names = made.names;
  std::map<std::string, bytes> copies, earlier;
  for (size_t i = 0; i < names.size(); i++) {
    copies[names[i]] = made.copies[i];
    earlier[names[i]] = made.earlier[i];
  }
  make_folder(dir + "/outfile");
  /* The native run starts later, by a time from a fixed-seed schedule
   * over the Windows run's length: Wine takes a while to start, and the
   * native run is quick, so this is how the two meet over the same files.
   * Both work on their current directory. */
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_rejpeg({}, dir).status, 1);
  double windows_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int met = 0;
  /* Each run's messages, and what outfile holds after a round. */
  auto check_round = [&](const std::vector<run_result> &results) {
    for (const run_result &r : results) {
      EXPECT_EQ(r.status, 1);
      /* One "can't open" line before a copy is encoded, or a "can't
       * write" line for each copy of a batch whose temporary name the
       * other run holds at the commit. */
      if (!r.err.empty()) {
        met++;
        std::vector<std::string> messages = text_lines(r.err);
        for (const std::string &line : messages)
          EXPECT_TRUE(line.rfind("can't open ", 0) == 0 || line.rfind("can't write ", 0) == 0)
              << r.err;
        if (r.err.find("can't open ") != std::string::npos) {
          EXPECT_EQ(messages.size(), 1u) << r.err;
        }
      }
    }
    for (const std::string &name : list_folder(dir + "/outfile")) {
      SCOPED_TRACE(name);
      if (ends_with(name, TEMPORARY_SUFFIX))
        continue; /* another run was writing it when this one stopped */
      ASSERT_TRUE(copies.count(name)) << "a name that is no copy's";
      bytes content = read_file(dir + "/outfile/" + name);
      EXPECT_TRUE(content == copies.at(name) || content == earlier.at(name));
    }
  };
  auto earlier_copies_only = [&] {
    remove_tree(dir + "/outfile");
    make_folder(dir + "/outfile");
    for (const std::string &name : names)
      write_file(dir + "/outfile/" + name, earlier.at(name));
  };
  std::mt19937 random(20261224);
  std::uniform_real_distribution<double> point(0.0, 1.0);
  for (int round = 0; round < 8; round++) {
    double native_later = windows_seconds * point(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", the native run " +
                 std::to_string(native_later) + " s later");
    earlier_copies_only();
    run_options windows, native;
    native.command = native_command();
    native.start_after = native_later;
    check_round(run_each_at_once({}, dir, {windows, native}));
  }

  /* And a round in which they meet at named calls, whatever the speed of
   * the machine: the native run held (strace stops it) as its commit links
   * its first copy at that copy's temporary name, which it holds locked;
   * the Windows run then meets that name in use at its first photo, and
   * stops; then the native run goes on. */
  if (strace_runs_here()) {
    SCOPED_TRACE("the native run held at its first link at a temporary name");
    earlier_copies_only();
    std::string log = root + "/links.log";
    run_options learn;
    learn.command = {"strace", "-qq", "-o", log, "-e", "trace=linkat"};
    for (const std::string &word : native_command())
      learn.command.push_back(word);
    ASSERT_EQ(run_rejpeg({}, dir, learn).status, 1);
    int when = 0;
    std::string temporary;
    bytes traced = read_file(log);
    for (const std::string &line : text_lines(std::string(traced.begin(), traced.end()))) {
      if (line.compare(0, 7, "linkat(") != 0)
        continue;
      when++;
      if (!ends_with(line, "= 0"))
        continue; /* a failed try (no link by descriptor here) has a second */
      size_t end = line.find(TEMPORARY_SUFFIX + "\"");
      size_t start = line.rfind('"', end);
      if (end != std::string::npos && start != std::string::npos && line[start + 1] == 'p') {
        temporary = line.substr(start + 1, end + TEMPORARY_SUFFIX.size() - start - 1);
        break;
      }
    }
    ASSERT_FALSE(temporary.empty()) << "the native run linked no copy at a temporary name";
    earlier_copies_only();
    run_options native;
    native.command = {
        "strace",       "-D",        "-qq",
        "-o",           "/dev/null", "-e",
        "trace=linkat", "-e",        "inject=linkat:signal=SIGSTOP:when=" + std::to_string(when)};
    for (const std::string &word : native_command())
      native.command.push_back(word);
    native.timeout_seconds = 300; /* a run held for good fails */
    std::vector<run_result> results(2);
    bool held = false;
    native.while_running = [&](pid_t pid) {
      struct stat st;
      std::string path = dir + "/outfile/" + temporary;
      if (!wait_until(pid, [&] { return stat(path.c_str(), &st) == 0; }))
        return;
      kill(pid, SIGSTOP);
      if (!end_tracer(pid) || !wait_until(pid, [pid] { return process_state(pid) == 'T'; }))
        return;
      held = true;
      results[0] = run_rejpeg({}, dir);
      kill(pid, SIGCONT);
    };
    results[1] = run_rejpeg({}, dir, native);
    ASSERT_TRUE(held) << "the native run ended before its link at " << temporary;
    EXPECT_NE(results[0].err, "") << "the Windows run did not meet the native run's copy";
    EXPECT_EQ(results[1].err, "");
    check_round(results);
  }
  RecordProperty("runs_that_met_the_other", met);
  EXPECT_GT(met, 0) << "the runs never met over a file: the schedule tested nothing";
}

/* A run never waits on another's lock of the output folder (a run
 * suspended while holding it, or any process holding it): where it needs
 * the lock (to remove a link at a temporary name) it leaves the link at
 * once and takes another temporary name.  The copy replaces an earlier one, so that it needs
 * its temporary name on either road (a file without a name takes it for a
 * moment, to be moved over the earlier copy). */
TEST_F(folder_test, a_held_folder_lock_never_makes_a_run_wait)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the folder lock is the Linux program's own";
  put("a.jpg", make_jpeg(colour(2, 2)));
  put("b.jpg", make_jpeg(colour(2, 1)));
  make_folder(dir + "/outfile");
  bytes earlier = reference_copy(read_file(dir + "/b.jpg"), 50);
  write_file(dir + "/outfile/b.jpg", earlier);
  put_outside_file();
  ASSERT_EQ(symlink((root + "/precious.txt").c_str(), (dir + "/outfile/b.rj~").c_str()), 0);
  int held = open((dir + "/outfile").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  run_options options;
  options.timeout_seconds = 60; /* a run that waits would wait for ever */
  run_result r = run_rejpeg({dir}, root, options);
  close(held);
  EXPECT_FALSE(r.timed_out) << "the run waited for the lock";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, START + written("a.jpg") + written("b.jpg"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_folder(dir + "/outfile"), (std::vector<std::string>{"a.jpg", "b.jpg", "b.rj~"}));
  EXPECT_EQ(copy_of("b.jpg"), reference_copy(read_file(dir + "/b.jpg"), 75));
  EXPECT_EQ(read_file(root + "/precious.txt"), OUTSIDE_FILE_CONTENT);
}

} // namespace
