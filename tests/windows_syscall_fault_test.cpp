/*
 * windows_syscall_fault_test.cpp: the Windows program's table of system
 * call faults under Wine (syscall_fault_test.cpp has the Linux program's):
 * the calls Wine makes for it, its own process's and its server's, each
 * row one step's call on one file, failed or signalled under strace, over
 * the same folder (fault_photos.h).  After every run the same promises
 * hold as for the Linux program.
 */
#include <gtest/gtest.h>

#include <ctype.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <set>

#include "fault_photos.h"
#include "folder_test.h"
#include "strace_trace.h"

namespace {

/* Under Wine the Windows program's own process writes, reads and flushes;
 * the wineserver, a process of its own, creates, opens, locks, moves and
 * removes files.  A row fails one call of one step on one file: strace's
 * -P picks the file (Wine spells a path both directly and through the
 * prefix's dosdevices/z: link, so both are given; a rename is matched by
 * its first path), when= its first or a later such call.  The server of
 * the row's own prefix is stopped before each traced run, so that a new
 * one starts under the same strace -f. */

/* The file a row's call is on. */
enum windows_file {
  TARGET_COPY,   /* the temporary file of the target photo's copy */
  TARGET_PHOTO,  /* the target photo */
  LEFTOVER,      /* a leftover of a killed run the sweep removes */
  PROBE_FILE,    /* the probe of outfile, as a run without a fault makes it */
  OUTPUT_FOLDER, /* outfile itself */
};

/* What the run shows besides what every run must. */
enum windows_outcome {
  W_CONSISTENT,  /* nothing more */
  W_EVERY_COPY,  /* a complete run */
  W_NOT_READ,    /* the target photo: "can't read PATH", no copy; the others copied */
  W_NOT_WRITTEN, /* its copy: "can't write PATH" (or the library's line), no new
                      copy at its name, and the run ends there */
  W_NOT_NAMED,   /* its move refused: "can't write PATH" alone, no new copy at
                      its name, and the run ends with its batch's commit */
  W_BATCH_NAMED, /* the flush of its batch failed: each copy of the batch gets
                      "can't write PATH" and keeps what was at its name */
  W_NOT_CREATED, /* its copy: "can't open PATH", no new copy, the run ends
                      there; on the batch road, while copies wait for their
                      commit, the batch is committed and the creation tried
                      again: a complete run */
  W_NOT_OPENED,  /* the photo cannot be opened: "can't open PATH" naming it, no
                      copy; the others copied; too many open files on the
                      batch road: the batch committed and the opening tried
                      again, a complete run */
  W_PROBE_DOUBT, /* outfile's probe not made: every copy, or the run stops
                      before its first copy with one line naming outfile */
};

struct windows_row {
  std::string step;  /* the step's name in the row's name */
  std::string call;  /* the system call failed */
  std::string fault; /* an errno name, or SIGKILL */
  windows_file file;
  int when; /* the call's ordinal among those of the file; 0 for a batch's
              flush, which the road decides */
  outfile_state outfile;
  windows_outcome expect;
  int photo = 3; /* the target photo's index */
};

/* The photos of the Windows rows: enough for several batches of one (the
 * shipped .exe under Wine) and one batch of them all (the batch variant),
 * one larger than the runtime reads at once. */
const size_t WINDOWS_PHOTOS = 10;

std::vector<windows_row> windows_table(void)
{
  std::vector<windows_row> rows;
  struct step {
    std::string step, call;
    windows_file file;
    std::vector<std::string> errors;
    int when;
    windows_outcome expect;
    int photo;
  };
  const std::vector<step> steps = {
      /* The copy's data, written by the program's process. */
      {"write", "write", TARGET_COPY, {"EIO", "ENOSPC", "EDQUOT"}, 1, W_NOT_WRITTEN, 3},
      {"write", "write", TARGET_COPY, {"ENOSPC"}, 2, W_NOT_WRITTEN, 7},
      /* Its flush (a copy forced on its own, or written out in a batch). */
      {"flush", "fsync", TARGET_COPY, {"EIO", "ENOSPC", "EDQUOT"}, 1, W_NOT_WRITTEN, 3},
      /* The flush of a batch: the last copy's second flush on the batch
       * road (its first writes its data out), its only one where each copy
       * is forced on its own. */
      {"batch_flush", "fsync", TARGET_COPY, {"EIO", "ENOSPC"}, 0, W_BATCH_NAMED, 9},
      /* The flush of outfile at the end. */
      {"folder_flush", "fsync", OUTPUT_FOLDER, {"EIO"}, 1, W_CONSISTENT, 3},
      /* The move to its final name, made by the server. */
      {"move",
       "rename",
       TARGET_COPY,
       {"ENOSPC", "EDQUOT", "EACCES", "EPERM", "EROFS", "EIO"},
       1,
       W_NOT_NAMED,
       3},
      /* A photo's data: its first read, and one inside the larger photo. */
      {"read", "read", TARGET_PHOTO, {"EIO"}, 1, W_NOT_READ, 3},
      {"read", "read", TARGET_PHOTO, {"EIO"}, 2, W_NOT_READ, 7},
      /* The opening of a photo. */
      {"photo_open",
       "openat",
       TARGET_PHOTO,
       {"EACCES", "EIO", "EMFILE", "ENFILE"},
       1,
       W_NOT_OPENED,
       3},
      /* The creation of a copy's temporary file. */
      {"creation",
       "openat",
       TARGET_COPY,
       {"ENOSPC", "EDQUOT", "EACCES", "EROFS", "EIO"},
       1,
       W_NOT_CREATED,
       3},
      /* The first copy's: no batch to commit. */
      {"creation", "openat", TARGET_COPY, {"ENOSPC", "EACCES"}, 1, W_NOT_CREATED, 0},
      /* The lock on a new temporary file: made again. */
      {"lock", "fcntl64", TARGET_COPY, {"EAGAIN", "ENOLCK", "EACCES"}, 1, W_EVERY_COPY, 3},
      /* The sweep of a leftover: its opening, its lock, its removal. */
      {"sweep_open", "openat", LEFTOVER, {"EACCES", "EIO"}, 1, W_EVERY_COPY, 3},
      {"sweep_lock", "fcntl64", LEFTOVER, {"EAGAIN", "ENOLCK"}, 1, W_EVERY_COPY, 3},
      {"sweep_removal", "unlink", LEFTOVER, {"EACCES", "EPERM", "EIO"}, 1, W_EVERY_COPY, 3},
      /* The probe of outfile: not made, or its name taken (the next one). */
      {"probe", "openat", PROBE_FILE, {"EACCES", "ENOSPC", "EIO"}, 1, W_PROBE_DOUBT, 3},
      {"probe", "openat", PROBE_FILE, {"EEXIST"}, 1, W_EVERY_COPY, 3},
  };
  int n = 0;
  for (const step &s : steps)
    for (const std::string &error : s.errors) {
      /* A sweep has leftovers only over earlier copies. */
      outfile_state state = s.file == LEFTOVER || n % 2 ? EARLIER : FRESH;
      rows.push_back({s.step, s.call, error, s.file, s.when, state, s.expect, s.photo});
      n++;
    }
  /* The .exe's own process killed: as a copy is written, as it is
   * flushed, as a photo is read, at the flush of outfile. */
  rows.push_back({"write", "write", "SIGKILL", TARGET_COPY, 1, EARLIER, W_CONSISTENT});
  rows.push_back({"write", "write", "SIGKILL", TARGET_COPY, 2, FRESH, W_CONSISTENT, 7});
  rows.push_back({"flush", "fsync", "SIGKILL", TARGET_COPY, 1, EARLIER, W_CONSISTENT});
  rows.push_back({"flush", "fsync", "SIGKILL", TARGET_COPY, 1, FRESH, W_CONSISTENT, 0});
  rows.push_back({"read", "read", "SIGKILL", TARGET_PHOTO, 1, EARLIER, W_CONSISTENT});
  rows.push_back({"folder_flush", "fsync", "SIGKILL", OUTPUT_FOLDER, 1, EARLIER, W_CONSISTENT});
  return rows;
}

std::string windows_row_name(const windows_row &row)
{
  return row.step + "_" + row.fault + "_" + (row.when ? std::to_string(row.when) : "last") + "_p" +
         std::to_string(row.photo) + "_" + (row.outfile == FRESH ? "fresh" : "over_earlier_copies");
}

void PrintTo(const windows_row &row, std::ostream *os)
{
  *os << windows_row_name(row);
}

/* Text with the program's \r\n line ends as \n. */
std::string without_cr(const std::string &text)
{
  std::string plain;
  for (size_t i = 0; i < text.size(); i++)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      plain += text[i];
  return plain;
}

/* Standard error without what strace says of a -P path it resolved, what
 * the wineserver says of an error it has no Windows code for, and what
 * Wine's client side says of a request the server failed (EROFS now and
 * then): their lines, not the program's. */
std::string program_lines(const std::string &err)
{
  std::string kept;
  for (const std::string &line : text_lines(err))
    if (line.compare(0, 24, "strace: Requested path \"") != 0 &&
        line.compare(0, 12, "wineserver: ") != 0 && line.compare(0, 18, "wine client error:") != 0)
      kept += line + "\n";
  return kept;
}

class windows_syscall_fault : public folder_test,
                              public ::testing::WithParamInterface<windows_row> {
protected:
  std::string real_dir;
  std::string prefix;           /* the row's own Wine prefix, as WINEPREFIX names it */
  std::string real_prefix;      /* the same with its links resolved */
  std::string row_folder;       /* the folder that holds it */
  std::vector<std::string> env; /* env and its settings, with the row's prefix */
  std::string exe;              /* the program's file */
  bool own_prefix = false;

  /* A prefix of the row's own, from the tests' one: its settings copied,
   * its drive linked file by file (Wine only reads it), so it lies beside
   * the tests' one; its server's folder and Wine's other folders are in
   * the row's temporary folder. */
  void make_prefix(void)
  {
    std::vector<std::string> words = tested_command();
    exe = words.back();
    std::string shared;
    for (const std::string &word : words)
      if (word.compare(0, 11, "WINEPREFIX=") == 0)
        shared = word.substr(11);
    ASSERT_FALSE(shared.empty()) << "the Windows command names no WINEPREFIX";
    std::string pattern = shared.substr(0, shared.rfind('/') + 1) + "row-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr) << pattern;
    row_folder = name.data();
    prefix = row_folder + "/prefix";
    std::string wine_folder = root + "/wine";
    for (size_t i = 0; i + 2 < words.size(); i++) {
      std::string word = words[i];
      if (word.compare(0, 11, "WINEPREFIX=") == 0) {
        word = "WINEPREFIX=" + prefix;
      } else if (word.compare(0, 7, "TMPDIR=") == 0) {
        word = "TMPDIR=" + wine_folder + "/tmp";
      } else if (word.compare(0, 4, "XDG_") == 0 && word.find("_HOME=") != std::string::npos) {
        word = word.substr(0, word.find('=') + 1) + wine_folder + "/" + word.substr(4, 4);
      }
      env.push_back(word);
    }
    ASSERT_EQ(words[words.size() - 2], "wine");
    make_folder(wine_folder);
    make_folder(wine_folder + "/tmp");
    std::string from = shell_quoted(shared), to = shell_quoted(prefix);
    /* Other tests run Wine in the shared prefix meanwhile, and its server
     * writes the registry out there as it runs and as it ends, through a
     * file of its own that it then renames: a copy that met such a file as
     * it went fails, and is made again. */
    bool copied = false;
    for (int attempt = 0; attempt < 5 && !copied; attempt++) {
      if (attempt > 0)
        usleep(200000);
      copied = shell("rm -rf " + to + " && mkdir " + to + " && (cp -al " + from + "/drive_c " + to +
                     "/ || cp -a " + from + "/drive_c " + to + "/) && cd " + from +
                     " && for f in * .update-timestamp; do [ \"$f\" = drive_c ] || cp -a \"$f\" " +
                     to + "/ || exit 1; done");
    }
    ASSERT_TRUE(copied) << "the prefix could not be copied from " << shared;
    own_prefix = true;
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(prefix.c_str(), resolved), nullptr);
    real_prefix = resolved;
  }

  /* Ends the server of the row's prefix, if one runs. */
  void end_server(void)
  {
    std::string command;
    for (const std::string &word : env)
      command += shell_quoted(word) + " ";
    shell(command + "wineserver -k");
  }

  void TearDown() override
  {
    if (own_prefix)
      end_server();
    if (!row_folder.empty())
      remove_tree(row_folder);
    folder_test::TearDown();
  }

  run_options options(const std::vector<std::string> &strace_options)
  {
    run_options o;
    o.timeout_seconds = 180;
    o.command = env;
    if (!strace_options.empty()) {
      o.command.push_back("strace");
      o.command.insert(o.command.end(), strace_options.begin(), strace_options.end());
    }
    o.command.push_back("wine");
    o.command.push_back(exe);
    return o;
  }

  /* Both spellings of a path for strace's -P (and the prefix's own two,
   * should a link lead to it). */
  std::vector<std::string> both_spellings(const std::string &path)
  {
    std::vector<std::string> words = {"-P", path, "-P", prefix + "/dosdevices/z:" + path};
    if (real_prefix != prefix)
      words.insert(words.end(), {"-P", real_prefix + "/dosdevices/z:" + path});
    return words;
  }

  std::string shown_copy(const std::string &name) { return composed(dir + "/outfile", name); }
  std::string shown_photo(const std::string &name) { return composed(dir, name); }

  /* The photo a line on standard error names after its message, or empty. */
  std::string photo_named_here(const std::string &line)
  {
    for (const std::string &message : MESSAGES_NAMING_A_FILE) {
      if (line.compare(0, message.size(), message) != 0)
        continue;
      std::string path = line.substr(message.size());
      path = path.substr(0, path.find(':', 2));
      for (size_t i = 0; i < WINDOWS_PHOTOS; i++) {
        const std::string &name = photos()[i].name;
        if (path == shown_photo(name) || path == shown_copy(name))
          return name;
      }
    }
    return "";
  }
};

TEST_P(windows_syscall_fault, keeps_every_promise)
{
  if (!testing_windows_build())
    GTEST_SKIP() << "the Windows program's rows";
  if (!strace_unavailable().empty())
    GTEST_SKIP() << strace_unavailable();
  const windows_row &row = GetParam();
  for (size_t i = 0; i < WINDOWS_PHOTOS; i++)
    put(photos()[i].name, photos()[i].source);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
  real_dir = resolved;
  ASSERT_NO_FATAL_FAILURE(make_prefix());
  const photo &target = photos()[row.photo];
  /* The batch road: one batch of every photo; without it, batches of one. */
  bool batch_road = testing_windows_batch_variant();
  int when = row.when != 0 ? row.when : batch_road ? 2 : 1;
  windows_outcome expect = row.expect;
  if ((expect == W_NOT_CREATED && batch_road && row.photo > 0) ||
      (expect == W_NOT_OPENED && batch_road && (row.fault == "EMFILE" || row.fault == "ENFILE")))
    expect = W_EVERY_COPY;
  std::vector<std::string> batch;
  for (size_t i = batch_road ? 0 : row.photo; i <= (size_t)row.photo; i++)
    batch.push_back(photos()[i].name);
  if (batch_road)
    for (size_t i = row.photo + 1; i < WINDOWS_PHOTOS; i++)
      batch.push_back(photos()[i].name);
  std::string base = target.name.substr(0, target.name.size() - 4);

  /* The file of the row's call. */
  std::string file;
  switch (row.file) {
  case TARGET_COPY: file = real_dir + "/outfile/" + base + TEMPORARY_SUFFIX; break;
  case TARGET_PHOTO: file = real_dir + "/" + target.name; break;
  case LEFTOVER: file = real_dir + "/outfile/" + PLANTED[3]; break;
  case OUTPUT_FOLDER: file = real_dir + "/outfile"; break;
  case PROBE_FILE: {
    /* Learnt from a run without a fault: the first file the server
     * creates in outfile before any copy. */
    prepare_outfile(dir, row.outfile, WINDOWS_PHOTOS);
    end_server();
    std::string log = root + "/probe.log";
    run_result r =
        run_rejpeg({program_path(dir)}, root,
                   options({"-f", "-qq", "--seccomp-bpf", "-e", "trace=openat", "-o", log}));
    ASSERT_EQ(r.status, 1) << r.err;
    std::string z = "/dosdevices/z:";
    for (const std::string &line : text_lines(text_of(read_file(log)))) {
      size_t at = line.find(z + real_dir + "/outfile/");
      if (at == std::string::npos || !contains(line, "O_CREAT"))
        continue;
      file = line.substr(at + z.size());
      file = file.substr(0, file.find('"'));
      break;
    }
    ASSERT_FALSE(file.empty()) << "no probe was made in outfile";
    ASSERT_FALSE(ends_with(file, "/" + photos()[0].name.substr(0, 3) + TEMPORARY_SUFFIX))
        << "the first file made in outfile is a copy's: " << file;
    break;
  }
  }
  SCOPED_TRACE("failed: " + row.call + " " + std::to_string(when) + " on " + file);

  /* The run with the fault, under a new server. */
  std::string log = root + "/fault.log";
  bool kill = row.fault == "SIGKILL";
  std::vector<std::string> strace_options = {"-f",
                                             "-qq",
                                             "-y",
                                             "-s",
                                             "64",
                                             "-e",
                                             "trace=" + row.call,
                                             "-e",
                                             "inject=" + row.call +
                                                 (kill ? ":signal=" : ":error=") + row.fault +
                                                 ":when=" + std::to_string(when),
                                             "-o",
                                             log};
  /* strace 6.1 delivers no injected signal with --seccomp-bpf. */
  if (!kill)
    strace_options.insert(strace_options.begin(), "--seccomp-bpf");
  std::vector<std::string> paths = both_spellings(file);
  strace_options.insert(strace_options.end() - 2, paths.begin(), paths.end());
  /* Where strace loses its hold on one of Wine's processes (ptrace fails
   * now and then under load, and leaves the process stopped until the
   * run's time is up), the run tells nothing of the program: it is made
   * once more. */
  std::map<std::string, bytes> before;
  run_result r;
  for (int attempt = 0; attempt < 2; attempt++) {
    prepare_outfile(dir, row.outfile, WINDOWS_PHOTOS);
    before = snapshot(dir);
    end_server();
    r = run_rejpeg({program_path(dir)}, root, options(strace_options));
    if (!contains(r.err, "strace: ptrace("))
      break;
  }
  r.out = without_cr(r.out);
  r.err = program_lines(without_cr(r.err));
  RecordProperty("stderr", r.err);

  /* The fault came on that call of that file. */
  std::vector<std::string> trace_lines = text_lines(text_of(read_file(log)));
  std::string hit_pid;
  int seen = 0;
  for (size_t at = 0; at < trace_lines.size(); at++) {
    const std::string &line = trace_lines[at];
    size_t space = line.find(' ');
    if (space == std::string::npos)
      continue;
    std::string pid = line.substr(0, space);
    std::string call = line.substr(line.find_first_not_of(' ', space));
    if (call.compare(0, row.call.size() + 1, row.call + "(") != 0)
      continue;
    /* A call another process's cut short: with the end strace wrote later. */
    if (ends_with(call, "<unfinished ...>"))
      for (size_t later = at + 1; later < trace_lines.size(); later++)
        if (trace_lines[later].compare(0, pid.size() + 1, pid + " ") == 0 &&
            contains(trace_lines[later], "<... " + row.call + " resumed>")) {
          call += trace_lines[later];
          break;
        }
    if (++seen == when) {
      EXPECT_TRUE(contains(call, file)) << call;
      if (!kill) {
        EXPECT_TRUE(contains(call, "(INJECTED)")) << call;
      }
      hit_pid = pid;
    }
  }
  ASSERT_FALSE(hit_pid.empty()) << "the run made " << seen << " such calls";
  if (kill) {
    EXPECT_TRUE(std::any_of(trace_lines.begin(), trace_lines.end(), [&](const std::string &line) {
      return line.compare(0, hit_pid.size() + 1, hit_pid + " ") == 0 &&
             contains(line, "+++ killed by SIGKILL");
    })) << "the program's process was never killed";
    EXPECT_EQ(r.signal, SIGKILL) << "status " << r.status;
  } else {
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(snapshot(dir), before) << "a photo changed";

  /* Under each photo's name: nothing, its earlier copy or its new one; a
   * temporary file only where a kill may leave one or one was planted. */
  std::string outfile = dir + "/outfile";
  if (path_exists(outfile))
    for (const std::string &name : list_folder(outfile)) {
      SCOPED_TRACE("outfile/" + name);
      bytes content = read_file(outfile + "/" + name);
      if (ends_with(name, TEMPORARY_SUFFIX)) {
        bool planted = row.outfile == EARLIER &&
                       std::find(PLANTED.begin(), PLANTED.end(), name) != PLANTED.end() &&
                       content == bytes(PLANTED_TEXT.begin(), PLANTED_TEXT.end());
        EXPECT_TRUE(planted || kill) << "a temporary file of the run was left";
        continue;
      }
      size_t i = photo_index(name);
      ASSERT_LT(i, WINDOWS_PHOTOS) << "a name that is no photo's";
      bool earlier =
          row.outfile == EARLIER && has_earlier_copy(i) && content == photos()[i].earlier;
      EXPECT_TRUE(content == photos()[i].copy || earlier)
          << "neither the new copy nor the earlier one: " << content.size() << " bytes";
    }

  /* The walk's order; a copy reported done is in place or named. */
  std::vector<std::string> listed = listed_names(r.out);
  ASSERT_LE(listed.size(), WINDOWS_PHOTOS) << r.out;
  for (size_t i = 0; i < listed.size(); i++)
    EXPECT_EQ(listed[i], photos()[i].name) << "the walk's order";
  std::vector<std::string> err = text_lines(r.err);
  std::set<std::string> err_set(err.begin(), err.end());
  EXPECT_EQ(err_set.size(), err.size()) << "a line said twice:\n" << r.err;
  std::vector<std::string> done = listed_names(r.out, true);
  if (!kill)
    for (const std::string &name : done) {
      SCOPED_TRACE(name + " was reported done");
      std::string copy = outfile + "/" + name;
      bool in_place = path_exists(copy) && read_file(copy) == photos()[photo_index(name)].copy;
      EXPECT_TRUE(in_place || err_set.count("can't write " + shown_copy(name)))
          << "neither in place nor named on standard error:\n"
          << r.err;
    }
  /* Each line names its file, but for the library's own, each about an
   * entry without its done mark, and the probe's doubt about outfile. */
  size_t other_lines = 0;
  for (const std::string &line : err)
    if (photo_named_here(line).empty())
      other_lines++;
  size_t doubt = expect == W_PROBE_DOUBT && contains(r.err, program_path(outfile)) ? 1 : 0;
  EXPECT_LE(other_lines, listed.size() - done.size() + doubt)
      << "lines on standard error that name no file:\n"
      << r.err;

  std::string head = row.outfile == FRESH ? CREATED : "";
  std::string every = head + START;
  for (size_t i = 0; i < WINDOWS_PHOTOS; i++)
    every += written(photos()[i].name);
  std::string copy = outfile + "/" + target.name;
  bool new_copy = path_exists(copy) && read_file(copy) == target.copy;
  switch (expect) {
  case W_CONSISTENT: break;
  case W_EVERY_COPY:
    EXPECT_EQ(r.out, every);
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < WINDOWS_PHOTOS; i++)
      EXPECT_TRUE(path_exists(outfile + "/" + photos()[i].name) &&
                  copy_of(photos()[i].name) == photos()[i].copy)
          << photos()[i].name;
    break;
  case W_NOT_READ:
  case W_NOT_OPENED: {
    EXPECT_EQ(r.err, (expect == W_NOT_READ ? "can't read " : "can't open ") +
                         shown_photo(target.name) + "\n");
    std::string out = head + START;
    for (size_t i = 0; i < WINDOWS_PHOTOS; i++)
      out += i == (size_t)row.photo ? skipped(photos()[i].name) : written(photos()[i].name);
    EXPECT_EQ(r.out, out);
    EXPECT_FALSE(new_copy) << "a copy of a photo that could not be read";
    break;
  }
  case W_NOT_WRITTEN:
  case W_NOT_CREATED: {
    if (expect == W_NOT_CREATED) {
      EXPECT_EQ(r.err, "can't open " + shown_copy(target.name) + "\n");
    } else {
      EXPECT_TRUE(contains(r.err, "can't write " + shown_copy(target.name) + "\n") ||
                  (err.size() == 1 && photo_named_here(err[0]).empty()))
          << r.err;
    }
    EXPECT_EQ(listed.size(), (size_t)row.photo + 1) << "the run goes on after the photo";
    EXPECT_FALSE(ends_with(r.out, DONE + "\n")) << "reported done";
    EXPECT_FALSE(new_copy) << "a copy in place";
    break;
  }
  case W_NOT_NAMED:
    EXPECT_EQ(r.err, "can't write " + shown_copy(target.name) + "\n");
    EXPECT_FALSE(new_copy) << "a copy at a name it was refused";
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), batch.back()) << "the run does not end with the batch's commit";
    break;
  case W_BATCH_NAMED: {
    std::string named;
    for (const std::string &name : batch) {
      named += "can't write " + shown_copy(name) + "\n";
      EXPECT_FALSE(path_exists(outfile + "/" + name) &&
                   copy_of(name) == photos()[photo_index(name)].copy)
          << name << " moved into place after its batch's flush failed";
    }
    EXPECT_EQ(r.err, named);
    break;
  }
  case W_PROBE_DOUBT:
    if (r.out != every) {
      EXPECT_EQ(listed.size(), 0u) << r.out;
      EXPECT_EQ(err.size(), 1u) << r.err;
      EXPECT_TRUE(contains(r.err, program_path(outfile))) << r.err;
      for (size_t i = 0; i < WINDOWS_PHOTOS; i++)
        EXPECT_FALSE(path_exists(outfile + "/" + photos()[i].name) &&
                     copy_of(photos()[i].name) == photos()[i].copy)
            << "a copy after the doubt: " << photos()[i].name;
    } else {
      EXPECT_EQ(r.err, "");
    }
    break;
  }

  /* A complete run after the fault: every copy right, no temporary file. */
  run_result again = run_rejpeg({program_path(dir)}, root, options({}));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "");
  std::vector<std::string> names;
  for (size_t i = 0; i < WINDOWS_PHOTOS; i++) {
    names.push_back(photos()[i].name);
    std::string whole = outfile + "/" + photos()[i].name;
    EXPECT_TRUE(path_exists(whole) && read_file(whole) == photos()[i].copy)
        << photos()[i].name << " after a complete run";
  }
  EXPECT_EQ(list_folder(outfile), names);
}

INSTANTIATE_TEST_SUITE_P(calls, windows_syscall_fault, ::testing::ValuesIn(windows_table()),
                         [](const ::testing::TestParamInfo<windows_row> &info) {
                           return windows_row_name(info.param);
                         });

} // namespace
