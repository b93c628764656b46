/*
 * syscall_fault_test.cpp: every system call the program makes, made to
 * fail.  The real program runs under strace, which fails one of its calls
 * (the first, a middle one or the last the program makes of that call
 * once started) with an error the call can give, or delivers SIGINT,
 * SIGTERM or SIGKILL at it, over a folder of small photos that spans
 * several batches, into a fresh outfile and over earlier copies.  Which
 * call is the first, a middle one or the last is learnt from a run traced
 * without a fault, each time.  After every run: under each photo's name
 * outfile holds nothing, the earlier copy or the new one; every copy
 * reported done is there or named on standard error; every line on
 * standard error names its file; the run ends with status 1 or by its
 * signal, with no sanitizer report; the photos are as they were; and a
 * complete run afterwards leaves every copy right and no temporary file.
 * Under Wine the calls made are Wine's, in the program's process and in
 * the wineserver's: the Windows program has a table of its own, each row
 * one step's call on one file (windows_syscall_fault_test.cpp).  The
 * trace reader is strace_trace.cpp, the folder both tables run over
 * fault_photos.cpp.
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

/* ---- the faults ---- */

/* The calls of the table: a label and the names the system gives the
 * call (the C library may make fstat a newfstatat, unlink an unlinkat).
 * A copy without a name takes a name with linkat. */
struct call_family {
  std::string label;
  std::vector<std::string> names;
};

const std::vector<call_family> &call_families(void)
{
  static const std::vector<call_family> families = {
      {"openat", {"openat", "open"}},
      {"read", {"read"}},
      {"write", {"write"}},
      {"fstat", {"newfstatat", "fstat"}},
      {"fcntl", {"fcntl"}},
      {"utimensat", {"utimensat"}},
      {"syncfs", {"syncfs"}},
      {"fdatasync", {"fdatasync"}},
      {"fsync", {"fsync"}},
      {"rename", {"rename", "renameat", "renameat2"}},
      {"linkat", {"linkat", "link"}},
      {"unlink", {"unlink", "unlinkat"}},
      {"mkdir", {"mkdir", "mkdirat"}},
      {"getdents64", {"getdents64"}},
      {"close", {"close"}},
      {"faccessat", {"faccessat2", "faccessat", "access"}},
      {"fstatfs", {"fstatfs", "statfs"}},
      {"readlink", {"readlink", "readlinkat"}},
  };
  return families;
}

const call_family &family_named(const std::string &label)
{
  for (const call_family &family : call_families())
    if (family.label == label)
      return family;
  throw std::runtime_error("no call family " + label);
}

/* Calls the program makes that no row fails: memory, signals, the
 * process, and those whose failures none of the table's errors are
 * (isatty's ioctl, ftell's lseek, getrlimit, uname). */
const std::set<std::string> &calls_not_failed(void)
{
  static const std::set<std::string> calls = {
      "brk",
      "mmap",
      "munmap",
      "mprotect",
      "madvise",
      "mremap",
      "rt_sigaction",
      "rt_sigprocmask",
      "rt_sigreturn",
      "tgkill",
      "kill",
      "getpid",
      "gettid",
      "exit_group",
      "exit",
      "futex",
      "set_robust_list",
      "rseq",
      "arch_prctl",
      "prctl",
      "sigaltstack",
      "sched_yield",
      "getrandom",
      "uname",
      "ioctl",
      "lseek",
      "prlimit64",
      "clock_gettime",
      "nanosleep",
      "clock_nanosleep",
  };
  return calls;
}

enum position { FIRST, MIDDLE, LAST };

/* Which of a call's calls a row may fail. */
enum call_kind {
  ANY_CALL,             /* any the program makes once started */
  PHOTO_READ,           /* a read of a photo (MIDDLE: inside its data) */
  LISTING_OPEN,         /* the opening of the photo folder for its listing */
  LISTING_READ,         /* a read of the photo folder's entries */
  SOURCE_OPEN_IN_BATCH, /* the opening of a photo while copies wait for their commit */
  CREATION_IN_BATCH,    /* the creation of a copy while copies wait for their commit */
  AT_COMMIT,            /* one made while a batch takes its names */
  COPY_WRITE,           /* a write of a copy's data */
  CREATION_LOCK,        /* the lock taken on a copy just created (named road) */
  PHOTO_CLOSE,          /* the closing of a photo read whole */
  TMPFILE_PROBE,        /* the trial of a file without a name, once at the start: its
                           creation, its link through /proc under a probe name, the
                           removal of that name */
  COPY_CREATION,        /* the creation of a copy */
  COPY_LINK,            /* a link that gives a copy a name (not the trial's) */
};

/* What the run shows besides what every run must. */
enum outcome {
  CONSISTENT,       /* nothing more */
  PHOTO_NOT_READ,   /* that photo: no copy and "can't read PATH"; the others copied */
  SEARCH_ERROR_4,   /* the search error with Windows' "too many open files" */
  SEARCH_FAILED,    /* the search error, with a code that says neither "no photo"
                     nor "no folder" */
  EVERY_COPY,       /* the program makes room and tries again: a complete run */
  EVERY_COPY_NAMED, /* a complete run that writes named temporary files: no
                       copy is linked through /proc after the trial's link */
  COPY_NOT_WRITTEN, /* that copy gets a line on standard error ("can't write
                       PATH", or the library's), no done mark, and the run
                       ends there */
  BATCH_NAMED,      /* a failed wait for the device: each copy of its batch gets
                     "can't write PATH" (and, before the moves, keeps its
                     earlier copy); a failed syncfs names the names the batch
                     before took as well */
  COPY_NOT_NAMED,   /* a name refused at a commit: that copy alone gets "can't
                       write PATH" and keeps what was at its name, the others of
                       its batch take theirs, and the run ends there */
  COPY_NOT_CREATED, /* that photo's copy cannot be made: "can't open PATH", no
                       done mark, and the run ends there */
};

/* The conditions of a row besides its fault. */
enum row_flags : unsigned {
  ONE_COPY_BATCHES = 1,    /* an open-file limit that leaves room for one */
  UNKNOWN_FILE_SYSTEM = 2, /* its fstatfs fails: each copy forced on its own,
                              the folder once at the end */
  NAMED_ROAD = 4,          /* the trial's links fail, by the descriptor as on
                              a kernel before 6.10 and through /proc/self/fd
                              as where /proc is partial: named temporary
                              files instead of files without a name */
};

struct fault_row {
  std::string call;  /* a call_family's label */
  std::string fault; /* an errno name, or SIGINT, SIGTERM, SIGKILL */
  position at;
  outfile_state outfile;
  call_kind kind = ANY_CALL;
  outcome expect = CONSISTENT;
  unsigned flags = 0; /* row_flags, any of them at once */
  bool has(unsigned flag) const { return (flags & flag) != 0; }
};

bool is_signal(const fault_row &row)
{
  return row.fault.compare(0, 3, "SIG") == 0;
}

/* The table, grouped by call: each call failed at its first, a middle and
 * its last call with each error it can give (fresh and over earlier copies
 * in turn), then the rows of the faults it was made for, then signals. */
std::vector<fault_row> fault_table(void)
{
  struct generic {
    std::string call;
    std::vector<std::string> errors;
    std::vector<position> at;
    int outfiles; /* 0: in turn, 1: fresh only, 2: over earlier copies only */
    int batches;  /* 0: several copies, 1: one copy each, 2: in turn */
    outcome expect;
  };
  const std::vector<position> three = {FIRST, MIDDLE, LAST};
  const std::vector<generic> generics = {
      {"openat",
       {"EACCES", "EMFILE", "ENOSPC", "EDQUOT", "EROFS", "EIO", "ENOMEM", "EINTR"},
       three,
       0,
       0,
       CONSISTENT},
      {"read", {"EIO", "EINTR"}, three, 0, 0, CONSISTENT},
      {"write", {"EIO", "ENOSPC", "EDQUOT", "EINTR"}, three, 0, 0, CONSISTENT},
      {"fstat", {"EIO", "ENOMEM", "EACCES"}, three, 0, 0, CONSISTENT},
      /* Fresh copies without a name take no lock: only those over earlier
       * copies (at their commit) and leftovers do. */
      {"fcntl", {"EACCES", "EAGAIN", "ENOLCK"}, three, 2, 0, CONSISTENT},
      /* A date refused: the copy keeps the time it was written. */
      {"utimensat", {"EACCES", "EPERM", "EROFS", "EIO"}, three, 0, 0, EVERY_COPY},
      {"syncfs", {"EIO", "ENOSPC", "EDQUOT"}, three, 0, 0, BATCH_NAMED},
      {"fdatasync", {"EIO", "ENOSPC", "EDQUOT"}, three, 0, 1, BATCH_NAMED},
      {"fsync", {"EIO", "ENOSPC", "EDQUOT"}, three, 0, 2, BATCH_NAMED},
      /* A move refused at a commit: each copy reported done is in place
       * or gets "can't write PATH".  Only a copy over an earlier one is
       * moved. */
      {"rename", {"ENOSPC", "EDQUOT", "EACCES", "EPERM", "EROFS", "EIO"}, three, 2, 0, CONSISTENT},
      /* A name refused to a copy without one, as for a move. */
      {"linkat",
       {"ENOSPC", "EDQUOT", "EACCES", "EPERM", "EROFS", "EIO", "EEXIST", "EMLINK"},
       three,
       0,
       0,
       CONSISTENT},
      {"unlink", {"EACCES", "EPERM", "EROFS", "EIO"}, three, 2, 0, CONSISTENT},
      {"mkdir", {"EACCES", "ENOSPC", "EDQUOT", "EROFS", "EIO"}, {FIRST}, 1, 0, CONSISTENT},
      {"getdents64", {"EIO", "ENOMEM"}, three, 0, 0, CONSISTENT},
      /* Files are closed when all is done with them. */
      {"close", {"EIO", "EINTR", "ENOSPC"}, three, 0, 0, EVERY_COPY},
      {"faccessat", {"EACCES", "EROFS", "EIO"}, three, 2, 0, CONSISTENT},
      /* An unknown file system: each copy forced on its own. */
      {"fstatfs", {"EIO"}, {FIRST}, 0, 0, EVERY_COPY},
      /* The output folder's device unknown: the batches wait with syncfs. */
      {"readlink", {"EACCES", "EIO", "ENOMEM"}, {FIRST}, 0, 0, EVERY_COPY},
  };
  /* The faults the table was made for, and signals, each with its call. */
  const std::vector<fault_row> others = {
      /* A name that cannot be examined as its copy is moved there (only an
       * earlier copy's name is examined at the commit). */
      {"fstat", "EIO", FIRST, EARLIER, AT_COMMIT},
      {"fstat", "EIO", MIDDLE, EARLIER, AT_COMMIT, COPY_NOT_NAMED},
      {"fstat", "ENOMEM", LAST, EARLIER, AT_COMMIT},
      {"fstat", "EACCES", MIDDLE, EARLIER, AT_COMMIT, COPY_NOT_NAMED, ONE_COPY_BATCHES},
      /* A read error is no end of file. */
      {"read", "EIO", FIRST, FRESH, PHOTO_READ, PHOTO_NOT_READ},
      {"read", "EIO", MIDDLE, EARLIER, PHOTO_READ, PHOTO_NOT_READ},
      {"read", "EIO", LAST, FRESH, PHOTO_READ, PHOTO_NOT_READ},
      /* Too many open files at the listing: Windows' code 4. */
      {"openat", "EMFILE", FIRST, FRESH, LISTING_OPEN, SEARCH_ERROR_4},
      {"openat", "ENFILE", FIRST, EARLIER, LISTING_OPEN, SEARCH_ERROR_4},
      /* A photo that cannot be opened while a batch holds descriptors:
       * the batch is committed and the opening tried again. */
      {"openat", "EMFILE", FIRST, FRESH, SOURCE_OPEN_IN_BATCH, EVERY_COPY},
      {"openat", "EMFILE", MIDDLE, EARLIER, SOURCE_OPEN_IN_BATCH, EVERY_COPY},
      {"openat", "EMFILE", LAST, FRESH, SOURCE_OPEN_IN_BATCH, EVERY_COPY},
      {"openat", "ENFILE", MIDDLE, FRESH, SOURCE_OPEN_IN_BATCH, EVERY_COPY},
      /* As a creation is, whatever stood in its way. */
      {"openat", "EMFILE", MIDDLE, EARLIER, CREATION_IN_BATCH, EVERY_COPY},
      {"openat", "EOPNOTSUPP", FIRST, FRESH, CREATION_IN_BATCH, EVERY_COPY},
      {"openat", "ENOSPC", LAST, EARLIER, CREATION_IN_BATCH, EVERY_COPY},
      {"openat", "EMFILE", MIDDLE, FRESH, CREATION_IN_BATCH, EVERY_COPY, NAMED_ROAD},
      /* A copy that cannot be made with no batch to give back: the run
       * ends at its photo. */
      {"openat", "EOPNOTSUPP", FIRST, FRESH, COPY_CREATION, COPY_NOT_CREATED, ONE_COPY_BATCHES},
      {"openat", "EDQUOT", MIDDLE, EARLIER, COPY_CREATION, COPY_NOT_CREATED, ONE_COPY_BATCHES},
      {"openat", "EACCES", LAST, FRESH, COPY_CREATION, COPY_NOT_CREATED,
       ONE_COPY_BATCHES | NAMED_ROAD},
      /* Files without a name refused at the start: named temporary files,
       * and every copy all the same. */
      {"openat", "EOPNOTSUPP", FIRST, FRESH, TMPFILE_PROBE, EVERY_COPY},
      {"openat", "EOPNOTSUPP", FIRST, EARLIER, TMPFILE_PROBE, EVERY_COPY},
      {"openat", "EISDIR", FIRST, FRESH, TMPFILE_PROBE, EVERY_COPY, ONE_COPY_BATCHES},
      {"openat", "EACCES", FIRST, EARLIER, TMPFILE_PROBE, EVERY_COPY, ONE_COPY_BATCHES},
      /* A file without a name made, but its descriptor cannot name it: a
       * kernel before 6.10 says ENOENT, and /proc names every copy; any
       * other refusal (a /proc that hides it): named temporary files.  A
       * probe name taken: the next one. */
      {"linkat", "ENOENT", FIRST, FRESH, TMPFILE_PROBE, EVERY_COPY},
      {"linkat", "ENOENT", FIRST, EARLIER, TMPFILE_PROBE, EVERY_COPY, ONE_COPY_BATCHES},
      {"linkat", "EACCES", FIRST, EARLIER, TMPFILE_PROBE, EVERY_COPY_NAMED},
      {"linkat", "EPERM", FIRST, FRESH, TMPFILE_PROBE, EVERY_COPY_NAMED, ONE_COPY_BATCHES},
      {"linkat", "EEXIST", FIRST, EARLIER, TMPFILE_PROBE, EVERY_COPY},
      /* An interrupt as the trial's name is given: it is gone again first. */
      {"linkat", "SIGINT", FIRST, FRESH, TMPFILE_PROBE},
      {"linkat", "SIGKILL", FIRST, EARLIER, TMPFILE_PROBE},
      /* The trial's name that cannot be removed: the sweep takes it. */
      {"unlink", "EIO", FIRST, FRESH, TMPFILE_PROBE, EVERY_COPY},
      {"unlink", "EACCES", FIRST, EARLIER, TMPFILE_PROBE, EVERY_COPY, ONE_COPY_BATCHES},
      /* A new named temporary file that cannot be locked is made again. */
      {"fcntl", "EACCES", FIRST, FRESH, CREATION_LOCK, EVERY_COPY, NAMED_ROAD},
      {"fcntl", "ENOLCK", MIDDLE, EARLIER, CREATION_LOCK, EVERY_COPY, NAMED_ROAD},
      {"fcntl", "EAGAIN", LAST, FRESH, CREATION_LOCK, EVERY_COPY, ONE_COPY_BATCHES | NAMED_ROAD},
      /* The lock a copy without a name takes before its temporary name,
       * refused: it keeps the earlier copy. */
      {"fcntl", "ENOLCK", FIRST, EARLIER, AT_COMMIT, COPY_NOT_NAMED},
      {"fcntl", "EAGAIN", MIDDLE, EARLIER, AT_COMMIT, COPY_NOT_NAMED, ONE_COPY_BATCHES},
      /* A photo read whole whose closing fails is copied all the same. */
      {"close", "EIO", FIRST, EARLIER, PHOTO_CLOSE, EVERY_COPY},
      {"close", "EINTR", MIDDLE, FRESH, PHOTO_CLOSE, EVERY_COPY},
      /* A copy that cannot be written ends the run. */
      {"write", "EIO", FIRST, FRESH, COPY_WRITE, COPY_NOT_WRITTEN},
      {"write", "ENOSPC", MIDDLE, EARLIER, COPY_WRITE, COPY_NOT_WRITTEN},
      {"write", "EDQUOT", LAST, FRESH, COPY_WRITE, COPY_NOT_WRITTEN},
      /* An interrupted write is made again. */
      {"write", "EINTR", MIDDLE, FRESH, COPY_WRITE, EVERY_COPY, ONE_COPY_BATCHES},
      {"write", "EIO", MIDDLE, EARLIER, COPY_WRITE, COPY_NOT_WRITTEN, NAMED_ROAD},
      {"write", "SIGKILL", MIDDLE, EARLIER, COPY_WRITE, CONSISTENT, NAMED_ROAD},
      /* Interrupts and a kill: at the opening of a photo, as a copy is
       * written, while the walk waits for the device, amid the moves, at
       * the listing, at the last flush of the folder. */
      {"openat", "SIGINT", MIDDLE, FRESH},
      {"read", "SIGTERM", MIDDLE, EARLIER},
      {"write", "SIGINT", MIDDLE, EARLIER},
      {"write", "SIGKILL", MIDDLE, FRESH},
      {"utimensat", "SIGTERM", MIDDLE, FRESH},
      {"syncfs", "SIGINT", MIDDLE, FRESH},
      {"syncfs", "SIGTERM", LAST, EARLIER},
      {"syncfs", "SIGKILL", MIDDLE, EARLIER},
      {"fdatasync", "SIGINT", MIDDLE, FRESH, ANY_CALL, CONSISTENT, ONE_COPY_BATCHES},
      /* Where the file system is not known, a failed flush of the folder
       * at the end names every copy moved since the start. */
      {"fsync", "EIO", LAST, FRESH, ANY_CALL, BATCH_NAMED, UNKNOWN_FILE_SYSTEM},
      {"fsync", "ENOSPC", LAST, EARLIER, ANY_CALL, BATCH_NAMED, UNKNOWN_FILE_SYSTEM},
      {"fdatasync", "EIO", MIDDLE, EARLIER, ANY_CALL, BATCH_NAMED, UNKNOWN_FILE_SYSTEM},
      {"fsync", "SIGINT", LAST, EARLIER},
      {"fsync", "SIGKILL", LAST, EARLIER},
      {"rename", "SIGINT", MIDDLE, EARLIER},
      {"rename", "SIGTERM", FIRST, EARLIER},
      {"rename", "SIGKILL", MIDDLE, EARLIER},
      {"rename", "SIGINT", MIDDLE, FRESH, ANY_CALL, CONSISTENT, NAMED_ROAD},
      {"rename", "SIGKILL", LAST, EARLIER, ANY_CALL, CONSISTENT, ONE_COPY_BATCHES | NAMED_ROAD},
      /* A move refused: that copy alone is lost, and said so. */
      {"rename", "EROFS", MIDDLE, EARLIER, ANY_CALL, COPY_NOT_NAMED},
      {"rename", "EPERM", FIRST, EARLIER, ANY_CALL, COPY_NOT_NAMED, ONE_COPY_BATCHES},
      {"rename", "ENOSPC", MIDDLE, FRESH, ANY_CALL, COPY_NOT_NAMED, NAMED_ROAD},
      {"rename", "EIO", LAST, EARLIER, ANY_CALL, COPY_NOT_NAMED, NAMED_ROAD},
      /* A name refused to a copy without one: the same. */
      {"linkat", "ENOSPC", MIDDLE, FRESH, ANY_CALL, COPY_NOT_NAMED},
      {"linkat", "EIO", FIRST, EARLIER, COPY_LINK, COPY_NOT_NAMED},
      {"linkat", "EACCES", LAST, FRESH, ANY_CALL, COPY_NOT_NAMED, ONE_COPY_BATCHES},
      {"linkat", "EDQUOT", MIDDLE, EARLIER, ANY_CALL, COPY_NOT_NAMED, ONE_COPY_BATCHES},
      /* Another run's copy appeared at a fresh name: moved over it. */
      {"linkat", "EEXIST", MIDDLE, FRESH, ANY_CALL, EVERY_COPY},
      {"linkat", "EEXIST", LAST, FRESH, ANY_CALL, EVERY_COPY, ONE_COPY_BATCHES},
      {"linkat", "SIGINT", MIDDLE, FRESH},
      {"linkat", "SIGTERM", FIRST, EARLIER, COPY_LINK},
      {"linkat", "SIGKILL", MIDDLE, FRESH},
      {"linkat", "SIGKILL", LAST, EARLIER, ANY_CALL, CONSISTENT, ONE_COPY_BATCHES},
      {"unlink", "SIGKILL", FIRST, EARLIER},
      {"getdents64", "SIGINT", MIDDLE, FRESH},
      /* The listing cannot be read. */
      {"getdents64", "EIO", FIRST, FRESH, LISTING_READ, SEARCH_FAILED},
      {"getdents64", "EIO", LAST, EARLIER, LISTING_READ, SEARCH_FAILED},
  };
  std::vector<fault_row> rows;
  for (const generic &g : generics) {
    int n = 0;
    for (const std::string &error : g.errors)
      for (position at : g.at) {
        fault_row row;
        row.call = g.call;
        row.fault = error;
        row.at = at;
        row.outfile = g.outfiles == 1 ? FRESH : g.outfiles == 2 ? EARLIER : n % 2 ? EARLIER : FRESH;
        if (g.batches == 1 || (g.batches == 2 && n / 2 % 2 == 1))
          row.flags |= ONE_COPY_BATCHES;
        row.expect = g.expect;
        rows.push_back(row);
        n++;
      }
    for (const fault_row &row : others)
      if (row.call == g.call)
        rows.push_back(row);
  }
  return rows;
}

const char *kind_suffix(call_kind kind)
{
  switch (kind) {
  case ANY_CALL: return "";
  case PHOTO_READ: return "_photo_read";
  case LISTING_OPEN: return "_listing_open";
  case LISTING_READ: return "_listing_read";
  case SOURCE_OPEN_IN_BATCH: return "_source_open_in_batch";
  case CREATION_IN_BATCH: return "_creation_in_batch";
  case AT_COMMIT: return "_at_commit";
  case COPY_WRITE: return "_of_a_copy";
  case CREATION_LOCK: return "_locking_a_new_copy";
  case PHOTO_CLOSE: return "_of_a_photo";
  case TMPFILE_PROBE: return "_trying_a_file_without_a_name";
  case COPY_CREATION: return "_creating_a_copy";
  case COPY_LINK: return "_naming_a_copy";
  }
  return "";
}

std::string row_name(const fault_row &row)
{
  const char *positions[] = {"first", "middle", "last"};
  return row.call + "_" + row.fault + "_" + positions[row.at] + "_" +
         (row.outfile == FRESH ? "fresh" : "over_earlier_copies") +
         (row.has(ONE_COPY_BATCHES) ? "_one_copy_batches" : "") +
         (row.has(UNKNOWN_FILE_SYSTEM) ? "_unknown_file_system" : "") +
         (row.has(NAMED_ROAD) ? "_named_road" : "") + kind_suffix(row.kind) +
         (row.expect == COPY_NOT_NAMED ? "_name_refused" : "");
}

void PrintTo(const fault_row &row, std::ostream *os)
{
  *os << row_name(row);
}

/* Every call of the table, and the setting of SIGPIPE that marks the
 * program's start; '?' lets strace pass over names this machine lacks. */
std::string traced_calls(void)
{
  std::vector<std::string> names = {"rt_sigaction"};
  for (const call_family &family : call_families())
    for (const std::string &name : family.names)
      names.push_back("?" + name);
  return joined(names, ",");
}

/* ---- choosing the call ---- */

/* The file name (after its folder) a path between quotes or a
 * descriptor's <path> ends in. */
std::string last_name(const std::string &path)
{
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.find_first_of(">\""));
}

/* The final name a move or a link of the trace gives its copy, or empty
 * (a link at a temporary name gives none). */
std::string moved_to(const traced_call &c)
{
  bool move = c.name == "rename" || c.name == "renameat" || c.name == "renameat2";
  if ((!move && c.name != "linkat") || !ends_with(c.line, " = 0"))
    return "";
  /* The last name between quotes: a path, or a name in a folder's
   * descriptor (renameat(3</.../outfile>, "a.rj~", 3<...>, "a.jpg")). */
  size_t end = c.line.rfind('"');
  size_t start = c.line.rfind('"', end - 1);
  std::string name = last_name(c.line.substr(start + 1, end - start - 1) + "\"");
  return ends_with(name, ".jpg") ? name : "";
}

/* 1 when c is a link of the file without a name open on fd (any, with fd
 * empty): by the descriptor itself (AT_EMPTY_PATH) or through
 * /proc/self/fd. */
bool links_nameless_file(const traced_call &c, const std::string &fd = "")
{
  if (c.name != "linkat")
    return false;
  if (contains(c.line, "AT_EMPTY_PATH"))
    return fd.empty() ? contains(c.line, ", \"\", ")
                      : c.line.compare(0, 8 + fd.size(), "linkat(" + fd + "<") == 0;
  return contains(c.line, "\"/proc/self/fd/" + fd + (fd.empty() ? "" : "\""));
}

/* The photo whose copy the call calls[at] of the count run works on, by
 * the copy's descriptor or the name it gives: a named temporary file
 * (NAME.rj~) by its name; a file without a name (#INODE, deleted) by the
 * name the link of its descriptor gives it at its commit; a name at
 * the commit by itself.  Empty when none. */
std::string photo_of_copy_call(const trace &t, size_t at)
{
  const traced_call &c = t.calls[at];
  std::string name;
  if (c.name == "rename" || c.name == "renameat" || c.name == "renameat2" || c.name == "linkat" ||
      c.name == "newfstatat" || c.name == "faccessat2" || c.name == "unlink" ||
      c.name == "unlinkat") {
    size_t end = c.line.rfind('"');
    size_t start = c.line.rfind('"', end - 1);
    name = last_name(c.line.substr(start + 1, end - start - 1) + "\"");
  } else {
    std::string fd_part = c.line.substr(c.line.find('(') + 1);
    fd_part = fd_part.substr(0, fd_part.find(", "));
    if (c.name == "openat" && c.line.rfind("= ") != std::string::npos)
      fd_part = c.line.substr(c.line.rfind("= ") + 2); /* the copy made */
    name = last_name(fd_part);
    if (name.compare(0, 1, "#") == 0) {
      std::string fd = fd_part.substr(0, fd_part.find('<'));
      for (size_t i = at + 1; i < t.calls.size(); i++)
        if (links_nameless_file(t.calls[i], fd)) {
          name = photo_of_copy_call(t, i);
          break;
        }
    }
  }
  if (ends_with(name, TEMPORARY_SUFFIX))
    name = name.substr(0, name.size() - TEMPORARY_SUFFIX.size()) + ".jpg";
  return ends_with(name, ".jpg") ? name : "";
}

/* The calls of the count run a row may fail, in order. */
std::vector<size_t> candidates(const trace &t, const fault_row &row, const std::string &dir,
                               const std::string &real_dir)
{
  const call_family &family = family_named(row.call);
  std::vector<size_t> found;
  int held = 0;            /* copies created and not yet given their names */
  bool committing = false; /* after a wait for the device, before the walk goes on */
  std::string last_photo;
  bool just_created = false; /* the last openat made a copy */
  bool created_any = false;  /* a copy has been created */
  bool probed = false;       /* the trial of a file without a name is behind */
  std::string trial_name;    /* the probe name the trial's link gave */
  for (size_t i = t.started; i < t.calls.size(); i++) {
    const traced_call &c = t.calls[i];
    bool of_family =
        std::find(family.names.begin(), family.names.end(), c.name) != family.names.end();
    bool opening = c.name == "openat" && !contains(c.line, "= -1");
    /* A file without a name is made in the output folder's descriptor; the
     * first is the trial at the start, closed at once. */
    bool nameless = c.name == "openat" && contains(c.line, "<" + real_dir + "/outfile>, \".\"") &&
                    contains(c.line, "O_TMPFILE");
    bool probe = nameless && !probed;
    if (nameless)
      probed = true;
    /* The trial's link, the first of a file without a name, before any
     * copy is created, at a name no photo's copy has, and the removal of
     * that name. */
    bool trial_link =
        links_nameless_file(c) && held == 0 && !created_any && !contains(c.line, ".jpg\"");
    if (trial_link && trial_name.empty()) {
      size_t end = c.line.rfind('"');
      size_t start = c.line.rfind('"', end - 1);
      trial_name = c.line.substr(start + 1, end - start - 1);
    }
    bool trial_removal = (c.name == "unlink" || c.name == "unlinkat") && !trial_name.empty() &&
                         !created_any && contains(c.line, "\"" + trial_name + "\"");
    /* A named one by its path, or by its name in the output folder's
     * descriptor. */
    bool named_creation = opening && contains(c.line, "O_CREAT") &&
                          (contains(c.line, "\"" + dir + "/outfile/") ||
                           contains(c.line, "<" + real_dir + "/outfile>, \""));
    bool creation = named_creation || (opening && nameless && !probe);
    /* The look at a photo before it is opened. */
    bool source_stat = c.name == "newfstatat" && contains(c.line, "\"" + dir + "/p") &&
                       !contains(c.line, "/outfile/");
    bool copy_closed = c.name == "close" && contains(c.line, "(") &&
                       contains(c.line.substr(0, c.line.find(')')), "<" + real_dir + "/outfile/");
    bool listing =
        opening && contains(c.line, "\"" + dir + "/\"") && contains(c.line, "O_DIRECTORY");
    bool source =
        opening && contains(c.line, "\"" + dir + "/p") && !contains(c.line, "O_DIRECTORY");
    std::string read_fd = c.name == "read" ? c.line.substr(0, c.line.find(", ")) : "";
    bool photo_read = contains(read_fd, "<" + real_dir + "/p");
    std::string photo_path = photo_read ? read_fd : "";
    bool inside_data = photo_read && photo_path == last_photo && !ends_with(c.line, " = 0");
    bool take = false;
    switch (row.kind) {
    case ANY_CALL: take = of_family; break;
    case PHOTO_READ: take = photo_read && (row.at != MIDDLE || inside_data); break;
    case LISTING_OPEN: take = listing; break;
    case LISTING_READ:
      take = c.name == "getdents64" && contains(c.line, "<" + real_dir + ">,");
      break;
    case SOURCE_OPEN_IN_BATCH: take = source && held > 0; break;
    case CREATION_IN_BATCH: take = creation && held > 0; break;
    case COPY_CREATION: take = creation; break;
    case TMPFILE_PROBE: take = of_family && (probe || trial_link || trial_removal); break;
    case COPY_LINK: take = of_family && !trial_link; break;
    case AT_COMMIT: take = of_family && committing; break;
    case CREATION_LOCK:
      take = just_created && c.name == "fcntl" && contains(c.line, "F_OFD_SETLK");
      break;
    case PHOTO_CLOSE: take = c.name == "close" && contains(c.line, "<" + real_dir + "/p"); break;
    case COPY_WRITE:
      take = c.name == "write" &&
             contains(c.line.substr(0, c.line.find(", ")), "<" + real_dir + "/outfile/");
      break;
    }
    if (take)
      found.push_back(i);
    if (photo_read)
      last_photo = photo_path;
    if (creation) {
      held++;
      created_any = true;
    }
    if (c.name == "openat" || c.name == "fcntl")
      just_created = creation;
    if (c.name == "syncfs" || c.name == "fdatasync")
      committing = true;
    if (creation || source || source_stat || copy_closed || c.name == "fsync")
      committing = false;
    if (!moved_to(c).empty())
      held--;
  }
  return found;
}

size_t chosen(const std::vector<size_t> &found, position at)
{
  return at == FIRST ? found.front() : at == MIDDLE ? found[found.size() / 2] : found.back();
}

/* The copies a wait for the device (or the folder's flush) at calls[at]
 * of the count run was for: those given their names after it until the
 * next wait or the folder's flush, or for the flush those given their
 * names since the flush or the wait for the whole file system before it
 * (which makes the names before it last). */
std::vector<std::string> batch_of(const trace &t, size_t at)
{
  std::vector<std::string> names;
  if (t.calls[at].name == "fsync") {
    size_t i = at;
    while (i > t.started && t.calls[i - 1].name != "fsync" && t.calls[i - 1].name != "syncfs")
      i--;
    for (; i < at; i++)
      if (!moved_to(t.calls[i]).empty())
        names.push_back(moved_to(t.calls[i]));
    return names;
  }
  for (size_t i = at + 1; i < t.calls.size() && t.calls[i].name != "fsync" &&
                          t.calls[i].name != "syncfs" && t.calls[i].name != "fdatasync";
       i++)
    if (!moved_to(t.calls[i]).empty())
      names.push_back(moved_to(t.calls[i]));
  return names;
}

/* The names given after the wait for the whole file system before the one
 * at calls[at] (and before it): those it makes last. */
std::vector<std::string> names_before(const trace &t, size_t at)
{
  std::vector<std::string> names;
  size_t i = at;
  while (i > t.started && t.calls[i - 1].name != "syncfs" && t.calls[i - 1].name != "fsync")
    i--;
  for (; i < at; i++)
    if (!moved_to(t.calls[i]).empty())
      names.push_back(moved_to(t.calls[i]));
  return names;
}

/* The file a sanitizer report of process pid would be in, for each
 * sanitizer of the build under test's command (log_path='...'). */
std::vector<std::string> sanitizer_report_files(const std::string &pid)
{
  std::vector<std::string> files;
  for (const std::string &word : tested_command()) {
    size_t at = word.find("log_path='");
    if (at == std::string::npos)
      continue;
    size_t end = word.find('\'', at + 10);
    if (end != std::string::npos)
      files.push_back(word.substr(at + 10, end - at - 10) + "." + pid);
  }
  return files;
}

/* ---- what every run must show ---- */

class syscall_fault : public folder_test, public ::testing::WithParamInterface<fault_row> {
protected:
  std::string real_dir; /* dir with its links resolved, as strace shows paths */

  void put_photos(void)
  {
    for (const photo &p : photos())
      put(p.name, p.source);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
    real_dir = resolved;
  }

  run_options options_for(const fault_row &row, const std::vector<std::string> &strace_options)
  {
    run_options o;
    o.open_files_limit = row.has(ONE_COPY_BATCHES) ? 12 : 40; /* batches of 1, or of about 25 */
    o.timeout_seconds = 120;
    if (!strace_options.empty())
      o.command = under_strace(strace_options);
    return o;
  }

  /* The entries of outfile: each photo's name holds nothing, its earlier
   * copy or the new one; a temporary file is one planted before the run
   * (unless runs_own may stay), nothing else is there. */
  void expect_only_whole_copies(outfile_state state, bool runs_own_may_stay)
  {
    std::string outfile = dir + "/outfile";
    if (!path_exists(outfile))
      return;
    for (const std::string &name : list_folder(outfile)) {
      SCOPED_TRACE("outfile/" + name);
      bytes content = read_file(outfile + "/" + name);
      if (ends_with(name, TEMPORARY_SUFFIX)) {
        bool planted = state == EARLIER &&
                       std::find(PLANTED.begin(), PLANTED.end(), name) != PLANTED.end() &&
                       content == bytes(PLANTED_TEXT.begin(), PLANTED_TEXT.end());
        EXPECT_TRUE(planted || runs_own_may_stay) << "a temporary file of the run was left";
        continue;
      }
      size_t i = photo_index(name);
      ASSERT_LT(i, photos().size()) << "a name that is no photo's";
      bool earlier = state == EARLIER && has_earlier_copy(i) && content == photos()[i].earlier;
      EXPECT_TRUE(content == photos()[i].copy || earlier)
          << "neither the new copy nor the earlier one: " << content.size() << " bytes";
    }
  }

  /* Every check of a run with a fault. */
  void expect_promises_kept(const fault_row &row, const run_result &r)
  {
    bool killed = row.fault == "SIGKILL";
    EXPECT_FALSE(r.timed_out);
    if (is_signal(row)) {
      EXPECT_EQ(r.signal, row.fault == "SIGINT"    ? SIGINT
                          : row.fault == "SIGTERM" ? SIGTERM
                                                   : SIGKILL)
          << "status " << r.status;
    } else {
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 1);
    }
    expect_only_whole_copies(row.outfile, killed || row.call == "unlink");

    /* The walk's order, each entry once; a name reported done is in place
     * or named on standard error. */
    std::vector<std::string> listed = listed_names(r.out);
    ASSERT_LE(listed.size(), photos().size()) << r.out;
    for (size_t i = 0; i < listed.size(); i++)
      EXPECT_EQ(listed[i], photos()[i].name) << "the walk's order";
    std::vector<std::string> err = text_lines(r.err);
    std::set<std::string> err_set(err.begin(), err.end());
    EXPECT_EQ(err_set.size(), err.size()) << "a line said twice:\n" << r.err;
    std::vector<std::string> done = listed_names(r.out, true);
    if (!killed)
      for (const std::string &name : done) {
        SCOPED_TRACE(name + " was reported done");
        std::string copy = dir + "/outfile/" + name;
        bool in_place = path_exists(copy) && read_file(copy) == photos()[photo_index(name)].copy;
        EXPECT_TRUE(in_place || err_set.count("can't write " + copy))
            << "neither in place nor named on standard error:\n"
            << r.err;
      }

    /* Each line names its file, but for the library's own messages, each
     * about an entry that got no done mark. */
    size_t library_lines = 0;
    for (const std::string &line : err) {
      if (!photo_named(line, dir).empty())
        continue;
      library_lines++;
      for (const std::string &message : MESSAGES_NAMING_A_FILE)
        EXPECT_NE(line.compare(0, message.size(), message), 0) << "names no photo: " << line;
    }
    EXPECT_LE(library_lines, listed.size() - done.size())
        << "lines on standard error that name no file:\n"
        << r.err;
  }

  /* A complete run after the fault: every copy right, no temporary file.
   * A probe that a run killed in its moment left stays for a minute (it
   * may be another run's, in use): a run after that removes it. */
  void expect_complete_rerun(const fault_row &row)
  {
    run_result again = run_rejpeg({dir}, root, options_for(row, {}));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.signal, 0);
    EXPECT_EQ(again.err, "");
    bool aged = false;
    for (const std::string &name : list_folder(dir + "/outfile"))
      if (row.fault == "SIGKILL" && name.compare(0, 2, "rj") == 0 &&
          ends_with(name, TEMPORARY_SUFFIX)) {
        ASSERT_TRUE(shell("touch -d '-2 minutes' " + shell_quoted(dir + "/outfile/" + name)));
        aged = true;
      }
    if (aged) {
      again = run_rejpeg({dir}, root, options_for(row, {}));
      EXPECT_EQ(again.status, 1);
      EXPECT_EQ(again.err, "");
    }
    std::vector<std::string> names;
    for (const photo &p : photos()) {
      names.push_back(p.name);
      std::string copy = dir + "/outfile/" + p.name;
      EXPECT_TRUE(path_exists(copy) && read_file(copy) == p.copy)
          << p.name << " after a complete run";
    }
    EXPECT_EQ(list_folder(dir + "/outfile"), names);
  }
};

TEST_P(syscall_fault, keeps_every_promise)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the calls of the Windows program under Wine are Wine's";
  if (!strace_unavailable().empty())
    GTEST_SKIP() << strace_unavailable();
  /* The count run and the run with the fault take the same road. */
  hold_unwritten_data_turn(false);
  const fault_row &row = GetParam();
  put_photos();

  /* The run without a fault, traced: which calls there are. */
  prepare_outfile(dir, row.outfile);
  std::string count_log = root + "/count.log";
  /* The output folder's file system made unknown: its first fstatfs fails. */
  std::vector<std::string> unknown;
  if (row.has(UNKNOWN_FILE_SYSTEM))
    unknown = {"-e", "inject=fstatfs:error=EIO:when=1"};
  std::vector<std::string> count_options = {
      "-f",   "-qq", "--seccomp-bpf",           "-y", "-s",
      "4096", "-e",  "trace=" + traced_calls(), "-o", count_log};
  /* The named road: the trial's link of a file without a name fails, and
   * the one after it too: by the descriptor, as a kernel before 6.10
   * refuses it, and through /proc/self/fd, as where /proc is partial.
   * Which link it is is learnt from a run without it. */
  if (row.has(NAMED_ROAD)) {
    ASSERT_NE(row.call, "linkat") << "one injection a call";
    run_result probed = run_rejpeg({dir}, root, options_for(row, count_options));
    ASSERT_EQ(probed.status, 1) << probed.err;
    trace p = read_trace(count_log);
    auto look = std::find_if(p.calls.begin() + p.started, p.calls.end(),
                             [](const traced_call &c) { return links_nameless_file(c); });
    ASSERT_NE(look, p.calls.end()) << "the program never tried a link of a file without a name";
    unknown.insert(unknown.end(), {"-e", "inject=" + look->name +
                                             ":error=ENOENT:when=" + std::to_string(look->ordinal) +
                                             ".." + std::to_string(look->ordinal + 1)});
    prepare_outfile(dir, row.outfile);
  }
  count_options.insert(count_options.end(), unknown.begin(), unknown.end());
  run_result counted = run_rejpeg({dir}, root, options_for(row, count_options));
  ASSERT_EQ(counted.status, 1) << counted.err;
  ASSERT_EQ(counted.err, "");
  ASSERT_EQ(listed_names(counted.out, true).size(), photos().size()) << counted.out;
  trace t = read_trace(count_log);
  ASSERT_LT(t.started, t.calls.size()) << "the program's start (its SIGPIPE setting) was not seen";
  if (row.has(UNKNOWN_FILE_SYSTEM)) {
    ASSERT_TRUE(std::any_of(t.calls.begin() + t.started, t.calls.end(), [&](const traced_call &c) {
      return c.name == "fstatfs" && c.ordinal == 1 &&
             contains(c.line, "<" + real_dir + "/outfile>") && contains(c.line, "(INJECTED)");
    })) << "the output folder's fstatfs did not fail";
  }
  /* Copies without a name: besides the trial's, made on either road. */
  bool makes_nameless =
      std::count_if(t.calls.begin() + t.started, t.calls.end(), [&](const traced_call &c) {
        return c.name == "openat" && contains(c.line, "O_TMPFILE") && !contains(c.line, "= -1");
      }) > 1;
  if (row.has(NAMED_ROAD))
    ASSERT_FALSE(makes_nameless) << "files without a name on the named road";
  else
    ASSERT_TRUE(makes_nameless) << "no file without a name here: " << real_dir;
  size_t commits = 0;
  for (size_t i = t.started; i < t.calls.size(); i++)
    commits += t.calls[i].name == "syncfs" || t.calls[i].name == "fdatasync";
  ASSERT_GE(commits, 2u) << "the photos made one batch";
  std::vector<size_t> found = candidates(t, row, dir, real_dir);
  ASSERT_FALSE(found.empty()) << "the program made no such call";
  const traced_call &target = t.calls[chosen(found, row.at)];
  SCOPED_TRACE("failed: call " + std::to_string(target.ordinal) + " of " + target.name + ": " +
               target.line.substr(0, 200));

  /* The run with the fault. */
  prepare_outfile(dir, row.outfile);
  std::map<std::string, bytes> before = snapshot(dir);
  std::string fault_log = root + "/fault.log";
  std::vector<std::string> strace_options = {
      "-f",
      "-qq",
      "-y",
      "-s",
      "4096",
      "-e",
      "trace=" + target.name + (row.has(UNKNOWN_FILE_SYSTEM) ? ",fstatfs" : "") +
          (row.has(NAMED_ROAD) ? ",linkat" : ""),
      "-e",
      "inject=" + target.name + (is_signal(row) ? ":signal=" : ":error=") + row.fault +
          ":when=" + std::to_string(target.ordinal),
      "-o",
      fault_log};
  strace_options.insert(strace_options.end(), unknown.begin(), unknown.end());
  /* strace 6.1 delivers no injected signal with --seccomp-bpf. */
  if (!is_signal(row))
    strace_options.insert(strace_options.begin(), "--seccomp-bpf");
  run_result r = run_rejpeg({dir}, root, options_for(row, strace_options));

  /* The fault came where the count run said. */
  trace faulted = read_trace(fault_log);
  auto hit = std::find_if(faulted.calls.begin(), faulted.calls.end(), [&](const traced_call &c) {
    return c.name == target.name && c.ordinal == target.ordinal;
  });
  ASSERT_NE(hit, faulted.calls.end()) << "the run never made that call";
  ASSERT_EQ(call_key(*hit), call_key(target)) << "the fault hit another call: " << hit->line;
  if (is_signal(row)) {
    std::string event =
        row.fault == "SIGKILL" ? "+++ killed by SIGKILL" : "--- " + row.fault + " {";
    EXPECT_TRUE(
        std::any_of(faulted.events.begin(), faulted.events.end(),
                    [&](const std::string &e) { return e.compare(0, event.size(), event) == 0; }))
        << "the signal was never delivered";
  } else {
    EXPECT_TRUE(contains(hit->line, "(INJECTED)")) << hit->line;
  }
  for (const std::string &report : sanitizer_report_files(faulted.pid))
    EXPECT_FALSE(path_exists(report)) << text_of(read_file(report));

  RecordProperty("failed_call", hit->line.substr(0, 300));
  RecordProperty("stderr", r.err);
  EXPECT_EQ(snapshot(dir), before) << "a photo changed";
  expect_promises_kept(row, r);

  /* What the faults the table was made for must show besides. */
  std::string head = row.outfile == FRESH ? CREATED : "";
  std::string out_of_every_copy = head + START;
  for (const photo &p : photos())
    out_of_every_copy += written(p.name);
  switch (row.expect) {
  case CONSISTENT: break;
  case PHOTO_NOT_READ: {
    std::string fd_part = target.line.substr(0, target.line.find(", "));
    std::string name = fd_part.substr(fd_part.rfind('/') + 1);
    name = name.substr(0, name.find('>'));
    SCOPED_TRACE(name + " could not be read");
    EXPECT_EQ(r.err, "can't read " + dir + "/" + name + "\n");
    std::string out = head + START;
    for (const photo &p : photos())
      out += p.name == name ? skipped(p.name) : written(p.name);
    EXPECT_EQ(r.out, out);
    size_t i = photo_index(name);
    ASSERT_LT(i, photos().size());
    std::string copy = dir + "/outfile/" + name;
    if (row.outfile == EARLIER && has_earlier_copy(i)) {
      EXPECT_TRUE(path_exists(copy) && read_file(copy) == photos()[i].earlier)
          << "not the earlier copy";
    } else {
      EXPECT_FALSE(path_exists(copy)) << "a copy of a photo that could not be read";
    }
    break;
  }
  case SEARCH_ERROR_4:
    EXPECT_EQ(r.out, head + search_error(4));
    EXPECT_EQ(r.err, "");
    break;
  case BATCH_NAMED: {
    std::vector<std::string> batch = batch_of(t, chosen(found, row.at));
    ASSERT_FALSE(batch.empty()) << "the wait was for no copy";
    std::vector<std::string> unnamed, moved;
    for (const std::string &name : batch) {
      std::string copy = dir + "/outfile/" + name;
      if (!contains(r.err, "can't write " + copy + "\n"))
        unnamed.push_back(name);
      if (target.name != "fsync" && path_exists(copy) &&
          read_file(copy) == photos()[photo_index(name)].copy)
        moved.push_back(name);
    }
    EXPECT_EQ(unnamed, std::vector<std::string>()) << "copies of the batch not named:\n" << r.err;
    EXPECT_EQ(moved, std::vector<std::string>()) << "moved into place after their wait failed";
    /* A failed wait for the whole file system leaves the names the batch
     * before took in doubt too. */
    if (target.name == "syncfs") {
      std::vector<std::string> in_doubt;
      for (const std::string &name : names_before(t, chosen(found, row.at)))
        if (!contains(r.err, "can't write " + dir + "/outfile/" + name + "\n"))
          in_doubt.push_back(name);
      EXPECT_EQ(in_doubt, std::vector<std::string>()) << "names of the batch before not named:\n"
                                                      << r.err;
    }
    break;
  }
  case COPY_NOT_NAMED: {
    size_t at = chosen(found, row.at);
    std::string name = photo_of_copy_call(t, at);
    SCOPED_TRACE(name + " could not take its name");
    size_t i = photo_index(name);
    ASSERT_LT(i, photos().size());
    std::string copy = dir + "/outfile/" + name;
    EXPECT_EQ(r.err, "can't write " + copy + "\n");
    if (row.outfile == EARLIER && has_earlier_copy(i))
      EXPECT_TRUE(path_exists(copy) && read_file(copy) == photos()[i].earlier)
          << "not the earlier copy";
    else
      EXPECT_FALSE(path_exists(copy)) << "a copy at a name it was refused";
    /* The batch's wait before it: the others of its batch take their names. */
    size_t wait = at;
    while (wait > t.started && t.calls[wait].name != "syncfs" && t.calls[wait].name != "fdatasync")
      wait--;
    std::vector<std::string> batch = batch_of(t, wait);
    ASSERT_NE(std::find(batch.begin(), batch.end(), name), batch.end()) << "not of the batch";
    std::vector<std::string> lost;
    for (const std::string &other : batch)
      if (other != name && !(path_exists(dir + "/outfile/" + other) &&
                             copy_of(other) == photos()[photo_index(other)].copy))
        lost.push_back(other);
    EXPECT_EQ(lost, std::vector<std::string>()) << "others of the batch without their names";
    /* The run ends with that commit: no photo after the batch's last. */
    std::vector<std::string> listed = listed_names(r.out);
    EXPECT_EQ(listed.size(), photo_index(batch.back()) + 1) << "the run goes on after the commit";
    break;
  }
  case COPY_NOT_CREATED: {
    std::string name = photo_of_copy_call(t, chosen(found, row.at));
    if (name.empty()) /* a creation that failed names nothing: its photo */
      for (size_t i = chosen(found, row.at); name.empty() && i > t.started; i--)
        if (t.calls[i].name == "openat" && contains(t.calls[i].line, "\"" + dir + "/p"))
          name = last_name(t.calls[i].line.substr(0, t.calls[i].line.rfind('"') + 1));
    SCOPED_TRACE(name + " could not be created");
    size_t i = photo_index(name);
    ASSERT_LT(i, photos().size());
    std::string copy = dir + "/outfile/" + name;
    EXPECT_EQ(r.err, "can't open " + copy + "\n");
    std::vector<std::string> listed = listed_names(r.out);
    EXPECT_EQ(listed.size(), i + 1) << "the run goes on after the failed creation";
    EXPECT_FALSE(ends_with(r.out, DONE + "\n")) << "reported done";
    EXPECT_FALSE(path_exists(copy) && read_file(copy) == photos()[i].copy) << "a copy in place";
    break;
  }
  case SEARCH_FAILED: {
    EXPECT_EQ(r.err, "");
    std::string text = search_error(0);
    text = text.substr(0, text.size() - 2); /* without the code */
    ASSERT_EQ(r.out.compare(0, head.size() + text.size(), head + text), 0) << r.out;
    std::string code = r.out.substr(head.size() + text.size());
    EXPECT_TRUE(
        code.size() >= 2 && code.back() == '\n' &&
        std::all_of(code.begin(), code.end() - 1, [](char c) { return isdigit((unsigned char)c); }))
        << code;
    EXPECT_NE(code, "2\n") << "no photo, it says";
    EXPECT_NE(code, "3\n") << "no folder, it says";
    break;
  }
  case COPY_NOT_WRITTEN: {
    std::string name = photo_of_copy_call(t, chosen(found, row.at));
    SCOPED_TRACE(name + " could not be written");
    size_t i = photo_index(name);
    ASSERT_LT(i, photos().size());
    std::string copy = dir + "/outfile/" + name;
    std::vector<std::string> err = text_lines(r.err);
    EXPECT_TRUE(contains(r.err, "can't write " + copy + "\n") ||
                (err.size() == 1 && photo_named(err[0], dir).empty()))
        << r.err;
    std::vector<std::string> listed = listed_names(r.out);
    EXPECT_EQ(listed.size(), i + 1) << "the run goes on after the failed write";
    EXPECT_FALSE(ends_with(r.out, DONE + "\n")) << "reported done";
    EXPECT_FALSE(path_exists(copy) && read_file(copy) == photos()[i].copy) << "a copy in place";
    break;
  }
  case EVERY_COPY_NAMED:
    EXPECT_EQ(std::count_if(faulted.calls.begin(), faulted.calls.end(),
                            [](const traced_call &c) { return c.name == "linkat"; }),
              1)
        << "a copy linked through /proc after the trial's link failed";
    [[fallthrough]];
  case EVERY_COPY:
    EXPECT_EQ(r.out, out_of_every_copy);
    EXPECT_EQ(r.err, "");
    for (const photo &p : photos())
      EXPECT_TRUE(path_exists(dir + "/outfile/" + p.name) && copy_of(p.name) == p.copy) << p.name;
    EXPECT_EQ(list_folder(dir + "/outfile").size(), photos().size()) << "a temporary file was left";
    break;
  }

  expect_complete_rerun(row);
}

INSTANTIATE_TEST_SUITE_P(calls, syscall_fault, ::testing::ValuesIn(fault_table()),
                         [](const ::testing::TestParamInfo<fault_row> &info) {
                           return row_name(info.param);
                         });

/* The table fails every call the program makes over its folders, but
 * those listed as not failed: a call the program begins to make shows
 * here until it has its rows. */
TEST_F(folder_test, the_fault_table_covers_every_call_the_program_makes)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the calls of the Windows program under Wine are Wine's";
  if (!strace_unavailable().empty())
    GTEST_SKIP() << strace_unavailable();
  for (const photo &p : photos())
    put(p.name, p.source);
  std::set<std::string> made;
  for (outfile_state state : {FRESH, EARLIER})
    for (uint64_t limit : {40, 12}) {
      prepare_outfile(dir, state);
      run_options o;
      o.open_files_limit = limit;
      o.timeout_seconds = 120;
      o.command = under_strace({"-f", "-qq", "--seccomp-bpf", "-o", root + "/all.log"});
      run_result r = run_rejpeg({dir}, root, o);
      ASSERT_EQ(r.status, 1) << r.err;
      trace t = read_trace(root + "/all.log");
      for (size_t i = t.started; i < t.calls.size(); i++)
        made.insert(t.calls[i].name);
    }
  std::set<std::string> failed;
  for (const call_family &family : call_families()) {
    bool any = false;
    for (const std::string &name : family.names) {
      failed.insert(name);
      any = any || made.count(name);
    }
    EXPECT_TRUE(any) << "the program no longer makes " << family.label;
  }
  for (const std::string &name : made)
    EXPECT_TRUE(failed.count(name) || calls_not_failed().count(name))
        << "the program makes " << name << ", which the table never fails";
}

} // namespace
