/*
 * fake_copy_os.h: a system in memory behind the copies' seam (copy_os.h),
 * for copy_procedure_test.cpp.  One folder, the output folder, whose
 * entries and files live in memory twice: as the running system sees them
 * and as the device holds them, which only the waits bring together.  It
 * tells the facts of the system it plays, and can crash at its Nth wait or
 * fail its Nth call.
 */
#ifndef REJPEG_FAKE_COPY_OS_H
#define REJPEG_FAKE_COPY_OS_H

#include <map>
#include <string>
#include <vector>

/* What a wait for the whole file system covers besides the files' data. */
enum fake_wait {
  WAIT_COVERS_FILE_SYSTEM, /* every file's data and every name (syncfs) */
  WAIT_COVERS_WRITTEN_OUT  /* the data of the files written out since, and
                              of the newest in full; no name (Windows'
                              full flush after data-only write-outs) */
};

/* The system the fake plays. */
struct fake_system {
  std::string label;
  bool case_folding;   /* names that differ in ASCII letter case are one */
  bool nameless_files; /* files without a name can be made and named */
  bool one_wait_covers_all;
  bool wait_covers_names;
  bool moves_written_through;
  long files_left; /* -1: the system cannot tell */
  fake_wait wait;
  /* A file of the run's own whose flush commits the journal (ext4, xfs),
   * and what others keep unwritten: the batch may wait for its own
   * copies only, each written out and waited for, then one commit. */
  bool own_file = false;
  long long others_unwritten = 0;
  bool write_out_without_wait = true; /* Windows: where ntdll has the call */
  /* How long the device takes to write out one copy waited for (the
   * fake's clock moves by that much, and by nothing else). */
  long long write_out_microseconds = 0;
  bool others_elsewhere = false; /* what others keep unwritten lies on
                                    another file system */
};

/* What is at a name before the run. */
struct fake_entry {
  std::string content;
  bool read_only = false;
  bool folder = false;
};

/* The fake's state for one run: the system, the entries of the output
 * folder at the start (all of them on the device), and the fault. */
struct fake_run {
  fake_system system;
  std::map<std::string, fake_entry> entries; /* name -> what is there */
  std::vector<std::string> photos;           /* the photo folder's names */
  int crash_at_wait = 0;                     /* 1..: the process ends as that wait begins */
  int fail_at_call = 0;                      /* 1..: that call of the seam fails */
  bool waits_do_nothing = false;             /* as if the procedure made no wait */
};

/* Sets the fake up for a run. */
void fake_start(const fake_run &run);

/* The output folder's entries that hold a file, name -> content: as the
 * system sees them now, or as the device holds them (what a crash now
 * would leave). */
std::map<std::string, std::string> fake_entries_seen(void);
std::map<std::string, std::string> fake_entries_on_device(void);

/* The key of a name in the folder (folded where the system folds case). */
std::string fake_key(const std::string &name);

/* How many waits and how many calls of the seam the run has made. */
int fake_waits_made(void);
int fake_calls_made(void);

/* The kinds of the waits made, in order: "copy" (a copy's write-out waited
 * for), "commit" (through the own file), "file system", "data" (one
 * file's), "folder". */
std::vector<std::string> fake_wait_kinds(void);

/* Set when the crash came: the process is to end at once.  The fake calls
 * this at the crash, with what the device holds. */
extern void (*fake_on_crash)(void);

#endif /* REJPEG_FAKE_COPY_OS_H */
