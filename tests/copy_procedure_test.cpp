/*
 * copy_procedure_test.cpp: the copy procedure of src/copies/, the one the
 * program runs on every system, run here over a fake system in memory
 * (fake_copy_os.cpp) that plays Linux's facts and Windows' in turn: case
 * folding, files without a name, the batch's bounds, which waits exist.
 * Over one walk of photos, each run made in a process of its own:
 *
 * - a crash at each wait in turn, and after the run: every final name on
 *   the device holds a whole copy, the earlier one or the new one;
 * - a failure of each call of the seam in turn: every final name holds a
 *   whole copy, and every copy reported done is in place, or named on
 *   standard error ("can't write PATH", "can't open PATH"), also on the
 *   device once the run has ended;
 * - the same procedure with its waits taken out: the crashes lose copies,
 *   which shows the checks see what the waits are for.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_copy_os.h"
#include "output_folder.h"
#include "temporary_copy.h"

namespace {

const std::string folder = "photos/outfile/";

/* One photo of the walk and what is at its copy's name before the run. */
struct photo {
  std::string name;
  enum { FRESH, EARLIER, READ_ONLY_EARLIER, LEFTOVER } before;
};

/* The walk: fresh names and earlier copies, a leftover of a killed run at
 * a temporary name, two names that differ only in letter case next to each
 * other (as the listing puts them), and last an earlier copy made
 * read-only, which may not be replaced and ends the run. */
const std::vector<photo> walk = {
    {"a0.jpg", photo::FRESH},    {"a1.jpg", photo::EARLIER},
    {"a2.jpg", photo::LEFTOVER}, {"B3.jpg", photo::EARLIER},
    {"b3.jpg", photo::FRESH},    {"a5.jpg", photo::EARLIER},
    {"a6.jpg", photo::FRESH},    {"a7.jpg", photo::EARLIER},
    {"a8.jpg", photo::FRESH},    {"z9.jpg", photo::READ_ONLY_EARLIER},
};

std::string new_copy(const std::string &name)
{
  return "new copy of " + name + std::string(40, '.');
}

std::string earlier_copy(const std::string &name)
{
  return "earlier copy of " + name;
}

/* What a system the fake plays does, as named traits. */
enum system_trait : unsigned {
  CASE_FOLDING = 1 << 0,          /* names that differ in ASCII case are one */
  NAMELESS_FILES = 1 << 1,        /* files without a name can be made and named */
  ONE_WAIT_COVERS_ALL = 1 << 2,   /* one wait can be trusted for every file */
  WAIT_COVERS_NAMES = 1 << 3,     /* and for the names given before it */
  MOVES_WRITTEN_THROUGH = 1 << 4, /* each move is written through */
  OWN_FILE = 1 << 5,              /* a file of the run's own commits the journal */
  NO_DATA_ONLY_FLUSH = 1 << 6,    /* Windows without the data-only flush */
  WRITER_ELSEWHERE = 1 << 7,      /* others' unwritten data lies on another device */
};

/* One system the fake plays, one row: its traits, the open files left
 * (-1: the system cannot tell), what its one wait covers, others'
 * unwritten data, and how long the device takes to write out one copy. */
struct system_row {
  const char *label;
  unsigned traits;
  long files_left;
  fake_wait wait;
  long long others_unwritten = 0;
  long long write_out_microseconds = 0;
};

fake_system system_of(const system_row &row)
{
  fake_system system;
  system.label = row.label;
  system.case_folding = row.traits & CASE_FOLDING;
  system.nameless_files = row.traits & NAMELESS_FILES;
  system.one_wait_covers_all = row.traits & ONE_WAIT_COVERS_ALL;
  system.wait_covers_names = row.traits & WAIT_COVERS_NAMES;
  system.moves_written_through = row.traits & MOVES_WRITTEN_THROUGH;
  system.files_left = row.files_left;
  system.wait = row.wait;
  system.own_file = row.traits & OWN_FILE;
  system.others_unwritten = row.others_unwritten;
  system.write_out_without_wait = !(row.traits & NO_DATA_ONLY_FLUSH);
  system.write_out_microseconds = row.write_out_microseconds;
  system.others_elsewhere = row.traits & WRITER_ELSEWHERE;
  return system;
}

const unsigned EXT4 = NAMELESS_FILES | ONE_WAIT_COVERS_ALL | WAIT_COVERS_NAMES;
const unsigned WINDOWS = CASE_FOLDING | ONE_WAIT_COVERS_ALL | MOVES_WRITTEN_THROUGH;

/* The systems the fake plays, with the facts each back end reports. */
const std::vector<system_row> system_rows = {
    /* ext4: an open-file limit that leaves batches of three */
    {"linux ext4", EXT4, 8 + 3, WAIT_COVERS_FILE_SYSTEM},
    /* ext4 beside another writer: each batch's copies written out and
     * waited for, then one commit of the journal through the own file */
    {"linux ext4 beside a writer", EXT4 | OWN_FILE, 8 + 3, WAIT_COVERS_FILE_SYSTEM, 1LL << 30},
    /* the same on a slow card (5 ms to write out a copy), and with the
     * writer on another file system */
    {"linux ext4 on a card beside a writer", EXT4 | OWN_FILE, 8 + 3, WAIT_COVERS_FILE_SYSTEM,
     1LL << 30, 5000},
    {"linux ext4, a writer elsewhere", EXT4 | OWN_FILE | WRITER_ELSEWHERE, 8 + 3,
     WAIT_COVERS_FILE_SYSTEM, 1LL << 30},
    /* FAT under Linux: named temporary files, syncfs */
    {"linux fat", CASE_FOLDING | ONE_WAIT_COVERS_ALL | WAIT_COVERS_NAMES, 8 + 4,
     WAIT_COVERS_FILE_SYSTEM},
    /* FUSE or NFS: no wait to trust, each copy forced alone */
    {"linux fuse", 0, 100000, WAIT_COVERS_FILE_SYSTEM},
    /* Windows with the data-only flush: one full flush a batch, moves
     * written through (the fake, like Wine, does not honour that) */
    {"windows", WINDOWS, -1, WAIT_COVERS_WRITTEN_OUT},
    /* Windows without it: each copy forced alone */
    {"windows without the data-only flush", WINDOWS | NO_DATA_ONLY_FLUSH, -1,
     WAIT_COVERS_WRITTEN_OUT},
};

const std::vector<fake_system> systems = [] {
  std::vector<fake_system> made;
  for (const system_row &row : system_rows)
    made.push_back(system_of(row));
  return made;
}();

fake_run run_of(const fake_system &system)
{
  fake_run run;
  run.system = system;
  for (const photo &p : walk) {
    run.photos.push_back(p.name);
    std::string temporary = p.name.substr(0, p.name.size() - 4) + ".rj~";
    if (p.before == photo::EARLIER || p.before == photo::READ_ONLY_EARLIER) {
      fake_entry earlier;
      earlier.content = earlier_copy(p.name);
      earlier.read_only = p.before == photo::READ_ONLY_EARLIER;
      /* Where case folds, the first of two names that fold together has
       * the one earlier copy. */
      bool folded_onto_another = false;
      for (const auto &entry : run.entries)
        folded_onto_another |=
            system.case_folding && strcasecmp(entry.first.c_str(), p.name.c_str()) == 0;
      if (!folded_onto_another)
        run.entries[p.name] = earlier;
    }
    if (p.before == photo::LEFTOVER)
      run.entries[temporary].content = "what a killed run left";
  }
  return run;
}

/* What a run of the fake walk showed: the copies reported done, standard
 * error, what the system sees at the end and what the device holds. */
struct run_report {
  std::set<std::string> done;
  std::string err;
  std::map<std::string, std::string> seen, on_device;
  bool crashed = false;
  int waits = 0, calls = 0;
  std::vector<std::string> wait_kinds;
};

/* The report, written as lines to a pipe by the process that ran it. */
int report_pipe = -1;
int err_file = -1;
std::set<std::string> done_so_far;

void write_report(bool crashed)
{
  std::string text = crashed ? "crashed\n" : "ended\n";
  text += std::to_string(fake_waits_made()) + " " + std::to_string(fake_calls_made()) + "\n";
  for (const std::string &name : done_so_far)
    text += "done " + name + "\n";
  for (const std::string &kind : fake_wait_kinds())
    text += "wait " + kind + "\n";
  for (const auto &entry : fake_entries_seen())
    text += "seen " + entry.first + "\t" + entry.second + "\n";
  for (const auto &entry : fake_entries_on_device())
    text += "device " + entry.first + "\t" + entry.second + "\n";
  fflush(stderr);
  off_t size = lseek(err_file, 0, SEEK_CUR);
  std::string err((size_t)size, '\0');
  if (size > 0 && pread(err_file, &err[0], (size_t)size, 0) != size)
    err.clear();
  for (size_t start = 0; start < err.size();) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos)
      end = err.size();
    text += "err " + err.substr(start, end - start) + "\n";
    start = end + 1;
  }
  for (size_t at = 0; at < text.size();) {
    ssize_t n = write(report_pipe, text.data() + at, text.size() - at);
    if (n <= 0)
      break;
    at += (size_t)n;
  }
}

void report_crash(void)
{
  write_report(true);
  _exit(0);
}

/* The walk, as the program's walk drives the copies: create, write, keep;
 * a copy that cannot be made ends the run after a commit. */
void drive_walk(void)
{
  begin_copies(folder.c_str());
  if (examine_output_folder("photos/", folder.c_str()) != ANOTHER_FOLDER)
    return;
  settle_nameless_copies(folder.c_str());
  for (const photo &p : walk) {
    std::string final_path = folder + p.name;
    std::string source = "photos/" + p.name;
    FILE *copy = create_temporary_copy(final_path.c_str(), source.c_str());
    if (copy == nullptr && copy_refused_alone()) {
      fprintf(stderr, "can't open %s\n", final_path.c_str());
      continue;
    }
    if (copy == nullptr) {
      fprintf(stderr, "can't open %s\n", final_path.c_str());
      commit_copies();
      return;
    }
    if (name_given_in_this_run(final_path.c_str())) {
      discard_temporary_copy(copy);
      fprintf(stderr, "can't open %s\n", final_path.c_str());
      continue;
    }
    std::string content = new_copy(p.name);
    fwrite(content.data(), 1, content.size(), copy);
    copy_dates dates = {};
    copy_outcome kept = keep_temporary_copy(copy, &dates, (long)content.size());
    if (kept == COPY_KEPT) {
      done_so_far.insert(p.name);
      continue;
    }
    if (kept == COPY_NOT_WRITTEN) {
      discard_temporary_copy(copy);
      fprintf(stderr, "can't write %s\n", final_path.c_str());
    }
    commit_copies();
    return;
  }
  if (commit_copies())
    remove_abandoned_copies(folder.c_str());
}

/* Runs the walk over the fake in a process of its own. */
run_report run_walk(const fake_run &run)
{
  int fds[2];
  run_report report;
  if (pipe(fds) != 0)
    return report;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    report_pipe = fds[1];
    err_file = memfd_create("rejpeg-test-err", 0);
    dup2(err_file, STDERR_FILENO);
    fake_on_crash = report_crash;
    fake_start(run);
    drive_walk();
    write_report(false);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;)
    text.append(buffer, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not end well";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    auto value = [&](size_t skip) { return line.substr(skip); };
    if (line == "crashed")
      report.crashed = true;
    else if (line.compare(0, 5, "done ") == 0)
      report.done.insert(value(5));
    else if (line.compare(0, 5, "wait ") == 0)
      report.wait_kinds.push_back(value(5));
    else if (line.compare(0, 4, "err ") == 0)
      report.err += value(4) + "\n";
    else if (line.compare(0, 5, "seen ") == 0 || line.compare(0, 7, "device ") == 0) {
      bool device = line[0] == 'd';
      std::string rest = value(device ? 7 : 5);
      size_t tab = rest.find('\t');
      (device ? report.on_device : report.seen)[rest.substr(0, tab)] = rest.substr(tab + 1);
    } else if (line != "ended" && !line.empty())
      sscanf(line.c_str(), "%d %d", &report.waits, &report.calls);
  }
  return report;
}

/* The key of a name in the folder of system (folded where it folds
 * case), as fake_key gives it in the process that runs the walk. */
std::string key_of(const fake_system &system, const std::string &name)
{
  std::string key = name;
  if (system.case_folding)
    for (char &c : key)
      if (c >= 'A' && c <= 'Z')
        c = (char)(c - 'A' + 'a');
  return key;
}

/* The faults a table of runs found, one line each. */
typedef std::vector<std::string> faults;

/* Every name of a copy holds a whole copy that may be there: the earlier
 * one, or the new copy of a photo whose name is that name (letter case
 * aside where it folds). */
void check_whole(const fake_run &run, const std::map<std::string, std::string> &entries,
                 const std::string &where, faults *found)
{
  for (const auto &entry : entries) {
    const std::string &name = entry.first;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".jpg") != 0)
      continue; /* a temporary name: the next complete run sweeps it */
    bool whole = false;
    auto before = run.entries.find(name);
    whole |= before != run.entries.end() && before->second.content == entry.second;
    for (const photo &p : walk)
      whole |= key_of(run.system, p.name) == key_of(run.system, name) &&
               new_copy(p.name) == entry.second;
    if (!whole)
      found->push_back(where + ": " + name + " holds \"" + entry.second + "\"");
  }
}

/* Every copy reported done is at its name, or named on standard error. */
void check_done(const fake_run &run, const run_report &r,
                const std::map<std::string, std::string> &entries, const std::string &where,
                faults *found)
{
  for (const std::string &name : r.done) {
    std::string path = folder + name;
    if (r.err.find("can't write " + path + "\n") != std::string::npos ||
        r.err.find("can't open " + path + "\n") != std::string::npos)
      continue;
    bool in_place = false;
    for (const auto &entry : entries)
      in_place |= key_of(run.system, entry.first) == key_of(run.system, name) &&
                  entry.second == new_copy(name);
    if (!in_place)
      found->push_back(where + ": " + name + " was reported done, is not there, and was not named");
  }
}

/* The crash table: a crash at each wait of the run in turn, then after
 * the run has ended. */
faults crash_table(fake_system system, bool waits_do_nothing)
{
  faults found;
  fake_run run = run_of(system);
  run.waits_do_nothing = waits_do_nothing;
  run_report whole = run_walk(run);
  EXPECT_GT(whole.waits, 0) << system.label;
  for (int n = 1; n <= whole.waits + 1; n++) {
    run.crash_at_wait = n;
    run_report r = run_walk(run);
    std::string where = system.label + ", crash at wait " + std::to_string(n);
    check_whole(run, r.on_device, where, &found);
    if (!r.crashed) /* after the run: what it reported done lasts */
      check_done(run, r, r.on_device, where + " (after the run)", &found);
  }
  return found;
}

/* The failure table: each call of the seam failed in turn. */
faults failure_table(fake_system system)
{
  faults found;
  fake_run run = run_of(system);
  run_report whole = run_walk(run);
  for (int n = 1; n <= whole.calls; n++) {
    run.fail_at_call = n;
    run_report r = run_walk(run);
    std::string where = system.label + ", failed call " + std::to_string(n);
    check_whole(run, r.seen, where, &found);
    check_done(run, r, r.seen, where, &found);
    check_whole(run, r.on_device, where + " (on the device)", &found);
    check_done(run, r, r.on_device, where + " (on the device)", &found);
  }
  return found;
}

std::string first_of(const faults &found)
{
  return found.empty()
             ? ""
             : found[0] +
                   (found.size() > 1 ? " (and " + std::to_string(found.size() - 1) + " more)" : "");
}

} // namespace

/* The walk without faults copies every photo it may on every system; on
 * the case-folding ones the second of the two names is refused. */
TEST(copy_procedure, a_walk_without_faults_copies_what_it_may)
{
  for (const fake_system &system : systems) {
    SCOPED_TRACE(system.label);
    fake_run run = run_of(system);
    run_report r = run_walk(run);
    for (const photo &p : walk) {
      bool refused =
          p.before == photo::READ_ONLY_EARLIER || (system.case_folding && p.name == "b3.jpg");
      EXPECT_EQ(r.done.count(p.name), refused ? 0u : 1u) << p.name;
      auto at = r.on_device.find(p.name);
      if (!refused) {
        ASSERT_NE(at, r.on_device.end()) << p.name;
        EXPECT_EQ(at->second, new_copy(p.name));
      }
    }
    /* The leftover at a2's temporary name goes when a2's copy needs the
     * name; a copy without a name never does, and the run that ends at a
     * refused name sweeps nothing. */
    EXPECT_EQ(r.seen.count("a2.rj~"), system.nameless_files ? 1u : 0u);
    EXPECT_EQ(r.err, "can't open " + folder +
                         (system.case_folding ? "b3.jpg\ncan't open " + folder : "") + "z9.jpg\n");
  }
}

TEST(copy_procedure, every_crash_leaves_whole_copies_and_what_was_done_lasts)
{
  for (const fake_system &system : systems) {
    faults found = crash_table(system, false);
    EXPECT_TRUE(found.empty()) << first_of(found);
  }
}

TEST(copy_procedure, every_failure_leaves_each_copy_done_in_place_or_named)
{
  for (const fake_system &system : systems) {
    faults found = failure_table(system);
    EXPECT_TRUE(found.empty()) << first_of(found);
  }
}

/* The same crashes with the procedure's waits taken out (each does
 * nothing): on every system some copy is lost, so the table above holds
 * the procedure to its waits. */
TEST(copy_procedure, without_its_waits_a_crash_loses_copies)
{
  for (const fake_system &system : systems) {
    faults found = crash_table(system, true);
    EXPECT_FALSE(found.empty()) << system.label;
  }
}

/* Beside a writer on ext4, batches of two: where the device takes the
 * first copies quickly, the first batches wait for their own copies only,
 * before any wait has shown where the writer's data lies; then a wait for
 * the whole file system tells, and the last batch follows what it found.
 * A slow device (a card) is timed on two writes of a file of the run's
 * own, no copy among them, and waits for the whole file system first. */
TEST(copy_procedure, beside_a_writer_the_first_batches_wait_for_their_own_copies_on_a_quick_device)
{
  struct road_case {
    std::string label;
    long long write_out_microseconds;
    bool others_elsewhere;
    std::string waits;
  };
  const std::string own = "copies commit ", timed = "own write own write ";
  const std::vector<road_case> cases = {
      {"a quick disk", 0, false, timed + own + own + own + "file system " + own + "folder"},
      {"a quick disk, the writer elsewhere", 0, true,
       timed + own + own + own + "file system file system folder"},
      {"a card", 5000, false, timed + "file system " + own + own + own + own + "folder"},
      {"a card, the writer elsewhere", 5000, true,
       timed + "file system file system file system file system file system folder"},
  };
  for (const road_case &c : cases) {
    SCOPED_TRACE(c.label);
    fake_system system =
        system_of({"linux ext4 beside a writer",
                   EXT4 | OWN_FILE | (c.others_elsewhere ? (unsigned)WRITER_ELSEWHERE : 0u), 8 + 2,
                   WAIT_COVERS_FILE_SYSTEM, 1LL << 30, c.write_out_microseconds});
    run_report r = run_walk(run_of(system));
    std::string waits;
    for (size_t i = 0; i < r.wait_kinds.size(); i++)
      if (r.wait_kinds[i] != "copy" || i == 0 || r.wait_kinds[i - 1] != "copy")
        waits += (r.wait_kinds[i] == "copy" ? "copies" : r.wait_kinds[i]) + " ";
    EXPECT_EQ(waits, c.waits + " ");
    EXPECT_EQ(r.done.size(), 9u) << "every photo but the read-only earlier copy's";
    for (const std::string &name : r.done)
      EXPECT_EQ(r.on_device[name], new_copy(name)) << name;
  }
}
