/*
 * interrupt_test.cpp: whatever ends a run, outfile never holds an
 * incomplete file under a copy's name, and a rewrite that is cut short
 * keeps the earlier copy.  Also what the program does as a process: a
 * reader that goes away, a terminal, two runs at once.
 */
#include <gtest/gtest.h>

#include <ctype.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>

#include "folder_test.h"
#include "missing_tool.h"

namespace {

/* The photos of these tests, with the library's own copy of each. */
struct photo_set {
  std::map<std::string, bytes> copies;  /* name -> the library's q75 copy */
  std::map<std::string, bytes> earlier; /* name -> a whole earlier copy (q50) */
};

photo_set put_photos(const std::string &dir, int count, int width, int height)
{
  photo_recipe recipe = {count, "p%d.jpg", width, height}; /* each a pixel wider */
  test_photos made = make_photos(recipe);
  write_photos(made, dir);
  photo_set set;
  for (size_t i = 0; i < made.names.size(); i++) {
    set.copies[made.names[i]] = made.copies[i];
    set.earlier[made.names[i]] = made.earlier[i];
  }
  return set;
}

/* 1 for the name of a probe of outfile, or of the trial of a file without
 * a name, which takes such a name for a moment before the first copy: "rj",
 * up to four base-36 digits of the process number, one of the attempt, and
 * the suffix. */
bool is_probe_name(const std::string &name)
{
  size_t digits = name.size() - 2 - TEMPORARY_SUFFIX.size();
  if (name.size() < 2 + 2 + TEMPORARY_SUFFIX.size() || digits > 5 ||
      name.compare(0, 2, "rj") != 0 || !ends_with(name, TEMPORARY_SUFFIX))
    return false;
  for (size_t i = 2; i < 2 + digits; i++)
    if (!isdigit((unsigned char)name[i]) && !islower((unsigned char)name[i]))
      return false;
  return true;
}

/* Every entry of outfile is a whole copy under its own name (the library's
 * copy, or with an earlier copy there, that one untouched) or, when
 * temporaries are allowed, a temporary file; nothing else.  A run killed
 * outright may also leave a probe's name (is_probe_name), which the next
 * complete run sweeps. */
void expect_only_whole_copies(const std::string &outfile, const photo_set &set, bool rewrite,
                              bool temporaries_allowed, bool probes_allowed = false)
{
  for (const std::string &name : list_folder(outfile)) {
    SCOPED_TRACE(name);
    if (ends_with(name, TEMPORARY_SUFFIX)) {
      EXPECT_TRUE(temporaries_allowed || (probes_allowed && is_probe_name(name)))
          << "a temporary file was left";
      continue;
    }
    auto copy = set.copies.find(name);
    ASSERT_NE(copy, set.copies.end()) << "a name that is no copy's";
    bytes content = read_file(outfile + "/" + name);
    bool whole = content == copy->second || (rewrite && content == set.earlier.at(name));
    EXPECT_TRUE(whole) << "an incomplete copy of " << content.size() << " bytes";
  }
}

void put_earlier_copies(const std::string &outfile, const photo_set &set)
{
  for (const auto &earlier : set.earlier)
    write_file(outfile + "/" + earlier.first, earlier.second);
}

/* Why strace cannot hold up the program's calls here, or empty. */
std::string strace_unavailable(void)
{
  if (system("strace -V >/dev/null 2>&1") != 0)
    return missing_tool("strace");
  if (system("strace -D -qq -o /dev/null true >/dev/null 2>&1") != 0)
    return "strace cannot trace here (ptrace is not permitted)";
  return "";
}

/* The build under test under strace with these options.  With -D strace
 * runs as a grandchild, so the signals a test sends reach the program
 * itself. */
std::vector<std::string> under_strace(std::vector<std::string> options)
{
  options.insert(options.begin(), {"strace", "-D", "-qq", "-o", "/dev/null"});
  return traced_command(options);
}

/* Interrupts at points of a fixed-seed schedule over a run's length, each
 * on a fresh output folder or over earlier copies, and natively at a named
 * point as well, which always cuts the run short: as the opening of a
 * photo mid-walk returns (sent there by strace).  Ctrl+C also removes the
 * temporary file; a kill outright may leave one, which the next complete
 * run removes.  Under Wine the Windows program's own process is killed. */
TEST_F(folder_test, an_interrupted_run_leaves_only_whole_copies)
{
  struct interruption {
    int signal_number;
    int runs;
    bool named; /* at the opening of held_photo; else at points of the schedule */
  };
  std::vector<interruption> schedule = {{SIGINT, 12, false}, {SIGKILL, 12, false}};
  if (testing_windows_build())
    schedule = {{SIGKILL, 10, false}};
  else if (strace_unavailable().empty())
    schedule.insert(schedule.end(), {{SIGINT, 2, true}, {SIGKILL, 2, true}});
  photo_set set = put_photos(dir, 6, 900, 700);
  std::string outfile = dir + "/outfile";
  const std::string held_photo = dir + "/p3.jpg";

  auto started = std::chrono::steady_clock::now();
  run_result whole = run_rejpeg({program_path(dir)}, root);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(whole.status, 1);
  expect_only_whole_copies(outfile, set, false, false);

  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> point(0.0, 1.0);
  int cut_short = 0;
  for (const interruption &c : schedule) {
    for (int i = 0; i < c.runs; i++) {
      bool rewrite = i % 2 == 0;
      SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " run " + std::to_string(i) +
                   (c.named ? " as p3.jpg is opened" : "") +
                   (rewrite ? " over earlier copies" : " into a fresh folder"));
      remove_tree(outfile);
      make_folder(outfile);
      if (rewrite)
        put_earlier_copies(outfile, set);
      run_options options;
      if (c.named) {
        options.command =
            under_strace({"-P", held_photo, "-e", "trace=openat", "-e",
                          "inject=openat:signal=" + std::string(sigabbrev_np(c.signal_number))});
      } else {
        options.kill_signal = c.signal_number;
        options.kill_after = seconds * point(random);
      }
      run_result r = run_rejpeg({program_path(dir)}, root, options);
      if (c.named) {
        EXPECT_NE(r.signal, 0) << "the run went on past the interrupt: status " << r.status;
      }
      if (r.signal == 0) {
        EXPECT_EQ(r.status, 1);
      } else {
        EXPECT_EQ(r.signal, c.signal_number);
        cut_short++;
      }
      /* Natively a fresh copy has no name until its commit, so a kill
       * leaves no temporary file; over an earlier copy it takes one for a
       * moment. */
      bool leftover_allowed = c.signal_number == SIGKILL && (rewrite || testing_windows_build());
      expect_only_whole_copies(outfile, set, rewrite, leftover_allowed, c.signal_number == SIGKILL);
      /* Ctrl+C commits what was reported done: those copies are the new
       * ones.  A kill outright may leave them under temporary names. */
      if (c.signal_number != SIGKILL)
        for (const std::string &name : listed_names(r.out, true)) {
          SCOPED_TRACE(name + " was reported done");
          EXPECT_EQ(read_file(outfile + "/" + name), set.copies.at(name));
        }
    }
  }
  RecordProperty("runs_cut_short", cut_short);
  EXPECT_GT(cut_short, 0) << "no run was interrupted: the schedule tested nothing";

  /* Whatever the kills left, a complete run leaves the copies alone. */
  run_result after = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(after.status, 1);
  expect_only_whole_copies(outfile, set, false, false);
  EXPECT_EQ(list_folder(outfile).size(), set.copies.size());
}

/* A call of a traced run: its name and its ordinal among the calls of
 * that name (strace's when=). */
struct nth_call {
  std::string name;
  int when = 0;
};

/* In the log of strace -f -o of a run, the first call of one of firsts,
 * and the first call of one of thens after it; a name left empty where
 * there is none. */
void first_then(const std::string &log, const std::set<std::string> &firsts,
                const std::set<std::string> &thens, nth_call *first, nth_call *then)
{
  bytes text = read_file(log);
  std::map<std::string, int> seen;
  for (const std::string &line : text_lines(std::string(text.begin(), text.end()))) {
    size_t call = line.find_first_not_of("0123456789 ");
    size_t paren = call == std::string::npos ? std::string::npos : line.find('(', call);
    if (paren == std::string::npos || line.find(" resumed>") != std::string::npos)
      continue;
    std::string name = line.substr(call, paren - call);
    int when = ++seen[name];
    if (first->name.empty() && firsts.count(name)) {
      *first = {name, when};
    } else if (!first->name.empty() && thens.count(name)) {
      *then = {name, when};
      return;
    }
  }
}

/* An interrupt during the commit, and a further one before its names are
 * taken: on a slow card the wait for the device lasts seconds, and Ctrl+C
 * followed by the terminal's closing sends two.  Every copy the walk kept
 * still takes its name, whole, before the process ends, as the first
 * interrupt ends it.  The first comes as the commit's wait returns, the
 * second as the first name is taken (both sent by strace at those calls,
 * which a run without them shows). */
TEST_F(folder_test, a_second_interrupt_during_the_commit_still_leaves_every_copy)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the interrupts are sent at the Linux program's calls";
  if (!strace_unavailable().empty())
    GTEST_SKIP() << strace_unavailable();
  struct two_interrupts {
    int first, second;
    bool rewrite;
  };
  photo_set set = put_photos(dir, 12, 64, 48);
  std::string outfile = dir + "/outfile";
  const std::set<std::string> waits = {"syncfs", "fdatasync"},
                              names = {"linkat", "renameat", "renameat2", "rename"};
  std::string calls = "trace=syncfs,fdatasync,linkat,renameat,renameat2,rename";
  for (const two_interrupts &c :
       {two_interrupts{SIGTERM, SIGHUP, false}, two_interrupts{SIGINT, SIGINT, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.first)) + ", then " + strsignal(c.second) +
                 (c.rewrite ? " over earlier copies" : " into a fresh folder"));
    auto fresh_outfile = [&] {
      remove_tree(outfile);
      make_folder(outfile);
      if (c.rewrite)
        put_earlier_copies(outfile, set);
    };
    fresh_outfile();
    std::string log = root + "/calls.log";
    run_options learn;
    learn.command = under_strace({"-f", "-e", calls, "-o", log});
    ASSERT_EQ(run_rejpeg({dir}, root, learn).status, 1);
    nth_call wait, name;
    first_then(log, waits, names, &wait, &name);
    ASSERT_FALSE(wait.name.empty() || name.name.empty()) << "no wait, or no name after it";

    fresh_outfile();
    run_options options;
    options.command = under_strace({"-e", calls, "-e",
                                    "inject=" + wait.name + ":signal=" + sigabbrev_np(c.first) +
                                        ":when=" + std::to_string(wait.when),
                                    "-e",
                                    "inject=" + name.name + ":signal=" + sigabbrev_np(c.second) +
                                        ":when=" + std::to_string(name.when)});
    options.timeout_seconds = 60;
    run_result r = run_rejpeg({dir}, root, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, c.first) << "status " << r.status;
    expect_only_whole_copies(outfile, set, false, false);
    EXPECT_EQ(list_folder(outfile).size(), set.copies.size()) << r.err;
  }
}

/* A FUSE view of folder at view, served by a daemon of its own (bindfs
 * -f), which a test may stop: a network drive that has gone.  Undone on
 * every road out of the test: the daemon let go on and the view
 * unmounted. */
struct fuse_view {
  std::string at;
  pid_t daemon = 0;
  ~fuse_view()
  {
    if (daemon > 0)
      kill(daemon, SIGCONT);
    if (!at.empty())
      shell("fusermount -u -z " + shell_quoted(at));
  }
};

/* Mounts folder at view->at; why it cannot, or empty. */
std::string mount_fuse_view(const std::string &folder, fuse_view *view, const std::string &root)
{
  std::string daemon_file = root + "/daemon";
  if (!shell("{ bindfs -f " + shell_quoted(folder) + " " + shell_quoted(view->at) +
             " >/dev/null 2>&1 & echo $! > " + shell_quoted(daemon_file) + "; }"))
    return "cannot start bindfs";
  bytes text = read_file(daemon_file);
  view->daemon = (pid_t)std::stol(std::string(text.begin(), text.end()));
  std::string daemon = std::to_string(view->daemon);
  /* Until the view is there, or the daemon has given up. */
  if (!shell("until mountpoint -q " + shell_quoted(view->at) + "; do kill -0 " + daemon +
             " || exit 1; sleep 0.05; done"))
    return "cannot mount bindfs here (no /dev/fuse?)";
  return "";
}

/* True when the process is blocked in call on its standard output or
 * error: a write to them, or a poll of one of them alone. */
bool blocked_on_the_log(pid_t pid, long call)
{
  blocked_call in;
  if (!call_blocked_in(pid, &in) || in.number != call)
    return false;
  if (call == SYS_write)
    return in.args[0] == 1 || in.args[0] == 2;
  struct pollfd polled;
  return in.args[1] == 1 && read_process_memory(pid, in.args[0], &polled, sizeof(polled)) &&
         (polled.fd == 1 || polled.fd == 2);
}

/* Once the names are taken, a further interrupt ends the run at once, also
 * where the walk, writing its texts out, waits for a FUSE daemon that does
 * not answer (the log on a network drive that has gone): only a signal
 * that ends the process cuts such a wait short, never one a handler
 * takes.  Here the log is on a bindfs view.  The run is stopped as its
 * opening of a photo mid-walk returns (its start-up looks at the log are
 * over, answered); then the daemon is stopped, the tracer goes, and the
 * first interrupt is sent as the run goes on.  The second is sent once
 * the run is seen blocked in its look at whether the log takes a write
 * (a poll, which the daemon has to answer the first time) or, where the
 * daemon has already said it does not answer polls, in its write to the
 * log. */
TEST_F(folder_test, a_second_interrupt_ends_a_run_whose_log_does_not_answer)
{
  if (testing_windows_build())
    GTEST_SKIP() << "Wine's console has no log on a view of its own here";
  if (!shell("command -v bindfs") || !shell("command -v fusermount"))
    GTEST_SKIP() << missing_tool("bindfs");
  if (!strace_unavailable().empty())
    GTEST_SKIP() << strace_unavailable();
  struct log_case {
    std::string label;
    bool polled_before; /* the daemon has answered a poll of the log */
    long call;          /* the run is blocked in it when interrupted again */
  };
  put_photos(dir, 6, 64, 48);
  const std::string held_photo = dir + "/p3.jpg";
  for (const log_case &c : {log_case{"blocked in its poll of the log", false, SYS_poll},
                            log_case{"blocked in its write to the log", true, SYS_write}}) {
    SCOPED_TRACE(c.label);
    remove_tree(dir + "/outfile");
    std::string logs = root + "/logs", log = root + "/log view/log";
    remove_tree(logs);
    make_folder(logs);
    fuse_view view;
    view.at = root + "/log view";
    if (!path_exists(view.at))
      make_folder(view.at);
    std::string why = mount_fuse_view(logs, &view, root);
    if (!why.empty())
      GTEST_SKIP() << why;
    if (c.polled_before) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT, 0666);
      ASSERT_GE(fd, 0) << "cannot make the log on the view";
      struct pollfd polled = {fd, POLLOUT, 0};
      ASSERT_EQ(poll(&polled, 1, 0), 1);
      close(fd);
    }
    std::vector<std::string> tracer = stopped_at_opening(held_photo);
    for (const char *word : {"sh", "-c", "exec \"$@\" > \"$0\" 2>&1"})
      tracer.push_back(word);
    tracer.push_back(log);
    run_options options;
    options.command = traced_command(tracer);
    /* A run that the second interrupt does not end waits for good. */
    options.timeout_seconds = 30;
    std::string reached;
    options.while_running = [&](pid_t pid) {
      if (!held_at_opening(pid, held_photo))
        return;
      kill(view.daemon, SIGSTOP);
      if (!wait_until(pid, [&] { return process_state(view.daemon) == 'T'; }))
        return;
      reached = "held at " + held_photo;
      kill(pid, SIGTERM);
      kill(pid, SIGCONT);
      /* Seen twice in a row there: blocked for good, the daemon stopped. */
      if (!wait_until(pid, [&] {
            if (!blocked_on_the_log(pid, c.call))
              return false;
            usleep(20000);
            return blocked_on_the_log(pid, c.call);
          }))
        return;
      reached = c.label;
      kill(pid, SIGTERM);
    };
    run_result r = run_rejpeg({dir}, root, options);
    ASSERT_EQ(reached, c.label) << "the run ended before it was " << c.label << ": status "
                                << r.status << ", signal " << r.signal;
    EXPECT_FALSE(r.timed_out) << "the second interrupt did not end the run, " << c.label
                              << ": it was killed after " << options.timeout_seconds << " s";
    if (!r.timed_out) {
      EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status;
    }
    /* The first interrupt's road took the names of the copies before p3. */
    EXPECT_EQ(list_folder(dir + "/outfile"),
              (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg"}));
  }
}

/* An interrupt keeps the run's report: with both streams in one file
 * (rejpeg F > log 2>&1), every copy in a fresh outfile after Ctrl+C,
 * SIGTERM or SIGHUP is reported done in the file, and every copy reported
 * done is in place: at points over the run's length and, natively, in the
 * final commit (the interrupt sent as its wait begins, under strace) and
 * as a photo begins that is slow to read (each of its reads held up a
 * second, longer in all than the moment the walk has to write its texts
 * out).  Under Wine the Windows program gets Ctrl+C. */
TEST_F(folder_test, an_interrupted_run_reports_every_copy_it_leaves)
{
  struct interruption {
    int signal_number;
    double at; /* of the run's length; 0 for the final commit's wait, -1
                  for the opening of a photo slow to read */
  };
  std::vector<interruption> schedule;
  std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
  if (testing_windows_build())
    signals = {SIGINT, SIGINT};
  for (int signal_number : signals)
    for (double at : {0.3, 0.5, 0.7, 0.85, 0.95, 1.0})
      schedule.push_back({signal_number, at});
  bool traced = !testing_windows_build() && strace_unavailable().empty();
  if (traced)
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
      for (double at : {0.0, -1.0})
        schedule.push_back({signal_number, at});
  photo_set set = put_photos(dir, 30, 800, 600);
  const std::string slow_photo = dir + "/p20.jpg";
  std::string outfile = dir + "/outfile";

  /* The points are taken over the walk, after the program's start (a
   * second or more under Wine), which a run over a folder without photos
   * measures. */
  auto seconds_of = [&](const std::string &folder) {
    double least = 1e9; /* of two runs: the first may start Wine's server */
    for (int i = 0; i < 2; i++) {
      auto started = std::chrono::steady_clock::now();
      run_result r = run_rejpeg({program_path(folder)}, root);
      EXPECT_EQ(r.status, 1);
      least = std::min(
          least, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return least;
  };
  make_folder(root + "/no photos");
  double start_up = seconds_of(root + "/no photos");
  double walk = seconds_of(dir) - start_up;
  if (walk < 0)
    walk = 0;

  int telling = 0; /* runs cut short that left copies */
  for (const interruption &c : schedule) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                 (c.at == 0    ? std::string(" in the final commit")
                  : c.at == -1 ? std::string(" as a photo slow to read begins")
                               : " at " + std::to_string(c.at) + " of the run"));
    remove_tree(outfile);
    make_folder(outfile);
    run_options options;
    options.one_file_for_both = true;
    options.timeout_seconds = 120;
    options.kill_signal = c.signal_number;
    options.kill_after = start_up + walk * c.at;
    if (c.at == 0) {
      options.command = under_strace(
          {"-e", "trace=syncfs,fdatasync", "-e",
           "inject=syncfs,fdatasync:signal=" + std::string(sigabbrev_np(c.signal_number))});
      options.kill_signal = 0;
    }
    if (c.at == -1) {
      options.command =
          under_strace({"-P", slow_photo, "-e", "trace=openat,read", "-e",
                        "inject=openat:signal=" + std::string(sigabbrev_np(c.signal_number)), "-e",
                        "inject=read:delay_exit=1000000"});
      options.kill_signal = 0;
    }
    run_result r = run_rejpeg({program_path(dir)}, root, options);
    EXPECT_FALSE(r.timed_out);
    std::vector<std::string> done = listed_names(r.out, true);
    std::set<std::string> reported(done.begin(), done.end());
    std::vector<std::string> left = list_folder(outfile);
    for (const std::string &name : left) {
      SCOPED_TRACE(name);
      EXPECT_EQ(reported.count(name), 1u) << "a copy in outfile the log does not report done:\n"
                                          << r.out;
    }
    for (const std::string &name : done) {
      SCOPED_TRACE(name + " was reported done");
      EXPECT_EQ(read_file(outfile + "/" + name), set.copies.at(name));
    }
    bool cut_short = testing_windows_build() ? r.status != 1 : r.signal != 0;
    if (!testing_windows_build() && cut_short) {
      EXPECT_EQ(r.signal, c.signal_number);
    }
    if (cut_short && !left.empty())
      telling++;
  }
  RecordProperty("runs_cut_short_with_copies", telling);
  EXPECT_GT(telling, 0) << "no run was cut short after a copy: the schedule tested nothing";
}

/* A name in outfile that holds a separator (Wine lists a file of a Linux
 * disk named "..\\mine.rj~" as it is) is no leftover of the program's:
 * the sweep would remove the photo folder's mine.rj~ through it. */
TEST_F(folder_test, the_sweep_never_reaches_out_of_outfile)
{
  put_photos(dir, 1, 64, 48);
  make_folder(dir + "/outfile");
  write_text(dir + "/mine" + TEMPORARY_SUFFIX, "mine");
  write_text(dir + "/outfile/..\\mine" + TEMPORARY_SUFFIX, "half a copy");
  run_result r = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(START + written("p0.jpg")));
  struct stat st;
  ASSERT_EQ(lstat((dir + "/mine" + TEMPORARY_SUFFIX).c_str(), &st), 0)
      << "the sweep removed a file of the photo folder";
  bytes mine = read_file(dir + "/mine" + TEMPORARY_SUFFIX);
  EXPECT_EQ(std::string(mine.begin(), mine.end()), "mine");
}

/* Leftover temporary files: a run killed outright leaves one (for a photo
 * still there, or one since removed), or someone plants a link at the
 * name.  The next complete run removes them and writes through none. */
TEST_F(folder_test, a_complete_run_removes_the_temporary_files_killed_runs_left)
{
  struct leftover {
    std::string name;
    bool link; /* to a file outside the output folder */
  };
  std::vector<leftover> leftovers = {{"p0" + TEMPORARY_SUFFIX, false},
                                     {"gone" + TEMPORARY_SUFFIX, false}};
  /* Wine follows a Unix link when it deletes one and removes what it leads
   * to; Windows deletes its own links themselves. */
  if (!testing_windows_build())
    leftovers.push_back({"p1" + TEMPORARY_SUFFIX, true});
  photo_set set = put_photos(dir, 2, 64, 48);
  make_folder(dir + "/outfile");
  put_outside_file();
  for (const leftover &l : leftovers) {
    std::string path = dir + "/outfile/" + l.name;
    if (l.link)
      ASSERT_EQ(symlink((root + "/precious.txt").c_str(), path.c_str()), 0);
    else
      write_text(path, "half a copy");
  }
  run_result r = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(START + written("p0.jpg") + written("p1.jpg")));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_folder(dir + "/outfile"), (std::vector<std::string>{"p0.jpg", "p1.jpg"}));
  expect_only_whole_copies(dir + "/outfile", set, false, false);
  EXPECT_EQ(read_file(root + "/precious.txt"), OUTSIDE_FILE_CONTENT);
}

/* A symbolic link planted at a temporary name, met when the copy is
 * written or when the walk sweeps leftovers, never leads the program to
 * what it points to.  Natively the link itself goes; the Windows build
 * under Wine cannot remove a Unix link without removing its target, so it
 * leaves the link, and a copy that needs the name takes another temporary
 * name. */
TEST_F(folder_test, a_link_at_a_temporary_name_is_never_followed)
{
  struct link_case {
    std::string label;
    std::string name; /* of the link, in outfile */
  };
  for (const link_case &c : {link_case{"swept at the end", "zz" + TEMPORARY_SUFFIX},
                             link_case{"at the copy's own name", "p0" + TEMPORARY_SUFFIX}}) {
    SCOPED_TRACE(c.label);
    remove_tree(dir);
    make_folder(dir);
    photo_set set = put_photos(dir, 1, 64, 48);
    make_folder(dir + "/outfile");
    put_outside_file();
    ASSERT_EQ(symlink((root + "/precious.txt").c_str(), (dir + "/outfile/" + c.name).c_str()), 0);

    run_result r = run_rejpeg({program_path(dir)}, root);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(root + "/precious.txt"), OUTSIDE_FILE_CONTENT);
    bool stays = testing_windows_build();
    std::vector<std::string> left = {"p0.jpg"};
    if (stays)
      left.push_back(c.name);
    EXPECT_EQ(list_folder(dir + "/outfile"), left);
    EXPECT_EQ(r.out, eol(START + written("p0.jpg")));
    EXPECT_EQ(r.err, "");
    expect_only_whole_copies(dir + "/outfile", set, false, stays);
  }
}

/* A temporary file another run is writing is neither removed nor written
 * through: this run stops there with one line, the earlier copy stays.
 * The file is held as a run of either build holds it, with a record lock
 * (which the Windows program under Wine sees as its own byte-range
 * locks). */
TEST_F(folder_test, a_copy_another_run_is_writing_ends_this_run)
{
  photo_set set = put_photos(dir, 2, 64, 48);
  make_folder(dir + "/outfile");
  put_earlier_copies(dir + "/outfile", set);
  std::string held_path = dir + "/outfile/p0" + TEMPORARY_SUFFIX;
  int held = open(held_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "in use", 6), 6);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);

  run_result r = run_rejpeg({program_path(dir)}, root);
  close(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(START) + "p0.jpg\t\t");
  EXPECT_EQ(r.err, lines({"can't open " + composed(dir, "outfile" + separator() + "p0.jpg")}));
  EXPECT_EQ(read_file(held_path), bytes({'i', 'n', ' ', 'u', 's', 'e'}));
  EXPECT_EQ(copy_of("p0.jpg"), set.earlier.at("p0.jpg"));
}

/* Two runs over one folder at once: every copy is whole; a run that meets
 * a copy the other is writing stops: with one "can't open" line when it
 * meets it before encoding its own, and a "can't write" line for each
 * copy of its batch whose temporary name the other holds at the commit
 * (which follows the "can't open", or ends the run without one). */
TEST_F(folder_test, two_runs_at_once_leave_only_whole_copies)
{
  photo_set set = put_photos(dir, 6, 640, 480);
  make_folder(dir + "/outfile");
  put_outside_file();
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    /* The last round starts with a link planted at every temporary name,
     * which both runs race to remove (natively; the Windows build under
     * Wine leaves such links alone). */
    if (round == 3 && !testing_windows_build()) {
      for (const auto &copy : set.copies) {
        std::string link =
            dir + "/outfile/" + copy.first.substr(0, copy.first.size() - 4) + TEMPORARY_SUFFIX;
        ASSERT_EQ(symlink((root + "/precious.txt").c_str(), link.c_str()), 0);
      }
    }
    for (const run_result &r : run_rejpeg_at_once({program_path(dir)}, root, 2)) {
      EXPECT_EQ(r.status, 1);
      std::string outfile = composed(dir, "outfile" + separator());
      std::vector<std::string> messages = text_lines(r.err);
      for (const std::string &line : messages)
        EXPECT_TRUE(line.rfind("can't open " + outfile, 0) == 0 ||
                    line.rfind("can't write " + outfile, 0) == 0)
            << r.err;
      size_t opens = 0;
      for (size_t i = 0; i < messages.size(); i++)
        if (messages[i].rfind("can't open ", 0) == 0) {
          opens++;
          EXPECT_EQ(i, 0u) << "a \"can't open\" after the batch's commit:\n" << r.err;
        }
      EXPECT_LE(opens, 1u) << r.err;
    }
    expect_only_whole_copies(dir + "/outfile", set, false, false);
    EXPECT_EQ(list_folder(dir + "/outfile").size(), set.copies.size());
    EXPECT_EQ(read_file(root + "/precious.txt"), OUTSIDE_FILE_CONTENT);
  }
}

/* A reader that goes away does not end the walk: every copy is written. */
TEST_F(folder_test, a_reader_that_goes_away_does_not_end_the_walk)
{
  photo_set set = put_photos(dir, 3, 64, 48);
  run_options options;
  options.reader_goes_away = true;
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  expect_only_whole_copies(dir + "/outfile", set, false, false);
  EXPECT_EQ(list_folder(dir + "/outfile").size(), set.copies.size());
}

/* On a terminal a file's name shows when its work starts, before its done
 * mark; the bytes are the same as in a file. */
TEST_F(folder_test, a_terminal_shows_the_name_before_the_work_is_done)
{
  if (testing_windows_build())
    GTEST_SKIP() << "Wine does not treat a pseudo-terminal as a Windows console";
  put("a.jpg", make_many_scans_jpeg(50000)); /* a fraction of a second to decode */
  run_options terminal;
  terminal.terminal = true;
  terminal.env = {"LC_ALL=C"};
  run_result r = run_rejpeg({dir}, root, terminal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, CREATED + START + written("a.jpg"));
  std::string shown;
  for (const std::string &read : r.out_reads) {
    shown += read;
    if (shown.find("a.jpg\t\t") != std::string::npos)
      break;
  }
  EXPECT_EQ(shown, CREATED + START + "a.jpg\t\t");
}

} // namespace

/* The calls of a strace log (strace -o, one process), in order: each
 * one's name and its ordinal among the calls of that name (strace's
 * when=); a signal's arrival as "--- SIGNAME". */
struct traced_call {
  std::string name;
  int when;
  std::string line;
};
std::vector<traced_call> traced_calls(const std::string &log)
{
  bytes text = read_file(log);
  std::vector<traced_call> calls;
  std::map<std::string, int> seen;
  for (const std::string &line : text_lines(std::string(text.begin(), text.end()))) {
    if (line.compare(0, 4, "--- ") == 0) {
      calls.push_back({line.substr(0, line.find(' ', 4)), 0, line});
      continue;
    }
    size_t paren = line.find('(');
    if (paren == std::string::npos || line.find(" resumed>") != std::string::npos)
      continue;
    std::string name = line.substr(0, paren);
    calls.push_back({name, ++seen[name], line});
  }
  return calls;
}

/* The count strace gives (its when=) of the first call in log that is
 * one; 0 when none is. */
int first_call_when(const std::string &log, const std::function<bool(const traced_call &)> &is)
{
  for (const traced_call &c : traced_calls(log))
    if (is(c))
      return c.when;
  return 0;
}

/* Two interrupts close together (Ctrl+C, then Ctrl+C again, the terminal
 * closing, or a kill), and three: the first as the walk opens a photo, so
 * that the road takes the batch; the second at each call of its road in
 * turn: its wait for the batch, its first move of a copy to its name, and
 * its flush of the output folder (each sent there by strace).  The
 * process ends as the first interrupt ends it, and only once the names
 * are durable: the output folder is forced after the last name is given.
 * The log (both streams in one file) reports done exactly the copies in
 * outfile, each whole.  A third interrupt, at the first move, ends it
 * before the names are durable: the log names each copy reported done but
 * in doubt ("can't write PATH"), and every other one reported done is in
 * place. */
TEST_F(folder_test, interrupts_close_together_keep_the_log_and_the_names)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the interrupts are sent at the Linux program's calls";
  if (!strace_unavailable().empty())
    GTEST_SKIP() << strace_unavailable();
  photo_set set = put_photos(dir, 12, 64, 48);
  std::string outfile = dir + "/outfile", log = root + "/calls.log";
  const std::string calls = "trace=openat,syncfs,fdatasync,fsync,linkat,renameat,renameat2";
  auto is_wait = [](const std::string &n) { return n == "syncfs" || n == "fdatasync"; };
  auto is_move = [](const std::string &n) {
    return n == "linkat" || n == "renameat" || n == "renameat2";
  };

  /* Where the walk opens p6.jpg, and, with the first interrupt sent
   * there, the road's calls after it. */
  remove_tree(outfile);
  run_options learn;
  learn.command = under_strace({"-e", calls, "-o", log});
  ASSERT_EQ(run_rejpeg({dir}, root, learn).status, 1);
  int photo_opened = first_call_when(log, [](const traced_call &c) {
    return c.name == "openat" && c.line.find("/p6.jpg\"") != std::string::npos;
  });
  ASSERT_GT(photo_opened, 0) << "p6.jpg was never opened";
  std::string first = "inject=openat:signal=SIGINT:when=" + std::to_string(photo_opened);
  remove_tree(outfile);
  learn.command = under_strace({"-e", calls, "-e", first, "-o", log});
  run_result once = run_rejpeg({dir}, root, learn);
  ASSERT_EQ(once.signal, SIGINT) << "status " << once.status;
  traced_call wait = {"", 0, ""}, move = wait, flush = wait;
  bool interrupted = false;
  for (const traced_call &c : traced_calls(log)) {
    interrupted = interrupted || c.name == "--- SIGINT";
    if (interrupted && wait.when == 0 && is_wait(c.name))
      wait = c;
    else if (wait.when != 0 && move.when == 0 && is_move(c.name))
      move = c;
    else if (move.when != 0 && flush.when == 0 && c.name == "fsync")
      flush = c;
  }
  ASSERT_TRUE(wait.when && move.when && flush.when)
      << "the road's wait, move or flush is missing from the trace";

  struct interruption {
    std::string title;
    int second;
    const traced_call *at;
    bool third; /* and a third at the first move */
  };
  std::vector<interruption> cases;
  for (int second : {SIGINT, SIGTERM, SIGHUP})
    for (const traced_call *at : {&wait, &move, &flush})
      cases.push_back({std::string(strsignal(second)) + " at " + at->name, second, at, false});
  cases.push_back({"Interrupt at the wait, and Hangup at the first move", SIGINT, &wait, true});
  for (const interruption &c : cases) {
    SCOPED_TRACE(c.title);
    remove_tree(outfile);
    run_options options;
    options.one_file_for_both = true;
    options.timeout_seconds = 60;
    std::vector<std::string> words = {"-e",
                                      calls,
                                      "-o",
                                      log,
                                      "-e",
                                      first,
                                      "-e",
                                      "inject=" + c.at->name + ":signal=" + sigabbrev_np(c.second) +
                                          ":when=" + std::to_string(c.at->when)};
    if (c.third)
      words.insert(words.end(), {"-e", "inject=" + move.name +
                                           ":signal=SIGHUP:when=" + std::to_string(move.when)});
    options.command = under_strace(words);

    run_result r = run_rejpeg({dir}, root, options);

    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << "\n" << r.out;
    int signals = 0;
    for (const traced_call &call : traced_calls(log)) /* sent by strace, not raised */
      signals +=
          call.name.compare(0, 4, "--- ") == 0 && call.line.find("SI_KERNEL") != std::string::npos;
    EXPECT_EQ(signals, c.third ? 3 : 2) << "not every interrupt reached the run";
    std::vector<std::string> done = listed_names(r.out, true);
    std::set<std::string> reported(done.begin(), done.end());
    EXPECT_FALSE(done.empty()) << "the log lost its texts:\n" << r.out;
    EXPECT_EQ(reported.size(), done.size()) << "a copy reported done twice:\n" << r.out;
    std::set<std::string> in_doubt;
    for (const std::string &line : text_lines(r.out))
      if (line.find("can't write ") != std::string::npos) {
        std::string name = line.substr(line.rfind('/') + 1);
        EXPECT_EQ(reported.count(name), 1u) << "in doubt, but never reported done: " << name;
        EXPECT_TRUE(in_doubt.insert(name).second) << "named in doubt twice: " << name;
      }
    std::vector<std::string> left = list_folder(outfile);
    for (const std::string &name : done) {
      SCOPED_TRACE(name + ", reported done");
      if (in_doubt.count(name))
        continue;
      EXPECT_EQ(read_file(outfile + "/" + name), set.copies.at(name));
    }
    if (c.third) {
      EXPECT_FALSE(in_doubt.empty()) << "a third interrupt named nothing in doubt:\n" << r.out;
      continue;
    }
    EXPECT_TRUE(in_doubt.empty()) << r.out;
    EXPECT_EQ(left, std::vector<std::string>(reported.begin(), reported.end()))
        << "outfile and the log disagree:\n"
        << r.out;
    /* The folder is forced after the last name the road gave. */
    int last_move = -1, last_flush = -1, at = 0;
    for (const traced_call &call : traced_calls(log)) {
      if (is_move(call.name))
        last_move = at;
      if (call.name == "fsync")
        last_flush = at;
      at++;
    }
    EXPECT_GT(last_flush, last_move) << "no flush of the folder after the last name";
  }
}

/* An interrupt that comes as the walk writes its texts to the log (a
 * buffer of them, mid-run) and a second one at the road's wait: the
 * process ends from the road, and what the walk had just written is not
 * written again.  With names long enough that the texts fill a buffer
 * before the end, the first interrupt is sent as the walk's first write
 * to standard output begins (strace delivers it as that write returns),
 * the second at the road's first wait.  The log reports each copy once
 * and agrees with outfile. */
TEST_F(folder_test, an_interrupt_as_the_log_is_written_writes_no_text_twice)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the interrupts are sent at the Linux program's calls";
  if (!strace_unavailable().empty())
    GTEST_SKIP() << strace_unavailable();
  const std::string name_format = std::string(90, 'n') + "%02d.jpg";
  photo_recipe recipe = {60, name_format.c_str(), 64, 48};
  test_photos made = make_photos(recipe);
  write_photos(made, dir);
  std::string outfile = dir + "/outfile", log = root + "/calls.log";
  const std::string calls = "trace=write,syncfs,fdatasync";
  auto to_the_log = [](const traced_call &c) {
    return c.name == "write" && c.line.compare(0, 8, "write(1,") == 0;
  };

  run_options learn;
  learn.command = under_strace({"-e", calls, "-o", log});
  ASSERT_EQ(run_rejpeg({dir}, root, learn).status, 1);
  int written = first_call_when(log, to_the_log);
  ASSERT_GT(written, 0) << "the texts were never written";
  std::string first = "inject=write:signal=SIGINT:when=" + std::to_string(written);
  remove_tree(outfile);
  learn.command = under_strace({"-e", calls, "-e", first, "-o", log});
  run_result once = run_rejpeg({dir}, root, learn);
  ASSERT_EQ(once.signal, SIGINT) << "status " << once.status;
  traced_call wait = {"", 0, ""};
  bool interrupted = false;
  for (const traced_call &c : traced_calls(log)) {
    interrupted = interrupted || c.name == "--- SIGINT";
    if (interrupted && wait.when == 0 && (c.name == "syncfs" || c.name == "fdatasync"))
      wait = c;
  }
  ASSERT_GT(wait.when, 0) << "the road made no wait";

  remove_tree(outfile);
  run_options options;
  options.one_file_for_both = true;
  options.timeout_seconds = 60;
  options.command =
      under_strace({"-e", calls, "-o", log, "-e", first, "-e",
                    "inject=" + wait.name + ":signal=SIGTERM:when=" + std::to_string(wait.when)});
  run_result r = run_rejpeg({dir}, root, options);

  EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << "\n" << r.out;
  std::set<std::string> seen;
  std::vector<std::string> twice;
  for (const std::string &line : text_lines(r.out))
    if (!line.empty() && !seen.insert(line).second)
      twice.push_back(line);
  EXPECT_TRUE(twice.empty()) << twice.size() << " lines written twice, the first: " << twice[0];
  std::vector<std::string> done = listed_names(r.out, true);
  std::set<std::string> reported(done.begin(), done.end());
  EXPECT_GE(reported.size(), 1u) << r.out;
  EXPECT_EQ(list_folder(outfile), std::vector<std::string>(reported.begin(), reported.end()))
      << "outfile and the log disagree";
  for (size_t i = 0; i < made.names.size(); i++)
    if (reported.count(made.names[i])) {
      EXPECT_EQ(read_file(outfile + "/" + made.names[i]), made.copies[i]) << made.names[i];
    }
}
