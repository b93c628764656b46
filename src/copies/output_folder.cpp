/*
 * output_folder.cpp: the output folder of a run (output_folder.h): the
 * plan of its batches, whether it is the photo folder itself, and the
 * sweep of leftovers, decided here for every system from the facts the
 * seam reports (copy_os.h).
 */
#include "output_folder.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "copy_files.h"
#include "copy_journal.h"
#include "copy_os.h"
#include "copy_plan.h"
#include "interrupts.h"
#include "wait_behind.h"
#include "wait_choice.h"

/* The plan of this run's batches, the only one: the batch reads it
 * (start_copy_run), and only this file changes it. */
static copy_plan plan = {1, 1, 0, 0, 0, 0, 0};

/* The name of a probe file, into buffer of PROBE_NAME_SIZE bytes: short
 * (at most 11 bytes), so that it fits wherever a copy of an ordinary name
 * does, and ending as a temporary file's, so that the sweep knows a
 * leftover of it.  "rj", the process number (base 36, its last four
 * digits) and the attempt (one digit, 0-9a-z): another run's probe, or one
 * a run killed in that moment left, is passed over for the next. */
#define PROBE_NAME_SIZE 16
#define PROBE_ATTEMPTS 36
static void compose_probe_name(char *buffer, int attempt)
{
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long number = os_process_number() % (36UL * 36 * 36 * 36);
  char reversed[4];
  int n = 0;
  do {
    reversed[n++] = digits[number % 36];
    number /= 36;
  } while (number != 0 && n < 4);
  size_t at = 0;
  buffer[at++] = 'r';
  buffer[at++] = 'j';
  while (n > 0)
    buffer[at++] = reversed[--n];
  buffer[at++] = digits[attempt % 36];
  memcpy(buffer + at, temporary_suffix, strlen(temporary_suffix) + 1);
}

/* A probe lives a moment; one changed within this many seconds may be
 * another run's, in use, and the sweep passes it over.  An older one is
 * what a run killed in that moment left. */
#define PROBE_LIFETIME_SECONDS 60

/* 1 when name has the form compose_probe_name gives. */
static int is_probe_name(const char *name)
{
  size_t n = strlen(name), m = strlen(temporary_suffix);
  if (n < 2 + 2 + m || n > 2 + 5 + m || name[0] != 'r' || name[1] != 'j' ||
      strcmp(name + n - m, temporary_suffix) != 0)
    return 0;
  for (size_t i = 2; i < n - m; i++)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z')))
      return 0;
  return 1;
}

/* 1 when name is a probe of this run's: any attempt of its own. */
static int is_own_probe_name(const char *name)
{
  char own[PROBE_NAME_SIZE];
  compose_probe_name(own, 0);
  size_t n = strlen(own), m = strlen(temporary_suffix);
  return strlen(name) == n && strncmp(name, own, n - m - 1) == 0 &&
         strcmp(name + n - m, temporary_suffix) == 0;
}

/* 1 when a file without a name made in output_folder can be given a name
 * there: where the file system makes one but /proc's link does not work (a
 * container or a chroot with a partial /proc), every copy would be lost at
 * its commit.  The name it takes is a probe's, removed at once. */
static int nameless_copies_work(const char *output_folder)
{
  intptr_t handle = 0;
  FILE *trial = create_nameless(&handle);
  if (trial == NULL)
    return 0;
  os_link_outcome linked = OS_LINK_NAME_OCCUPIED;
  size_t n = strlen(output_folder);
  for (int attempt = 0; attempt < PROBE_ATTEMPTS && linked == OS_LINK_NAME_OCCUPIED; attempt++) {
    char name[PROBE_NAME_SIZE], path[MAX_PATH];
    compose_probe_name(name, attempt);
    if (n + strlen(name) >= MAX_PATH) {
      linked = OS_LINK_FAILED;
      break;
    }
    memcpy(path, output_folder, n);
    memcpy(path + n, name, strlen(name) + 1);
    if (!hold_interrupts()) { /* an interrupt has ended the run meanwhile */
      os_close_copy(trial, handle);
      end_interrupted_process();
    }
    /* the name is gone again before an interrupt ends the run */
    linked = os_link_nameless(handle, path);
    /* The name must hold the file itself: a link that leads elsewhere
     * (a /proc that is not the kernel's) would make every copy another
     * file. */
    if (linked == OS_LINKED) {
      if (!os_name_holds_open_file(handle, path))
        linked = OS_LINK_FAILED;
      os_remove_name(path); /* whatever it holds, a name of the trial's */
    }
    release_interrupts();
  }
  os_close_copy(trial, handle);
  return linked == OS_LINKED;
}

/* 1 where the one wait for every file of the output folder's file system
 * can be trusted: it reports a failed write and waits for every file.
 * Local disks and memory, and Windows' full flush; not FUSE, NFS or SMB,
 * whose syncfs may not reach the server, nor any type not known here. */
static int one_wait_covers_all(const os_folder_facts *facts)
{
  if (!facts->wait_reports_errors)
    return 0;
  switch (facts->file_system) {
  case OS_FS_EXT:
  case OS_FS_XFS:
  case OS_FS_BTRFS:
  case OS_FS_F2FS:
  case OS_FS_FAT:
  case OS_FS_EXFAT:
  case OS_FS_TMPFS:
  case OS_FS_WINDOWS: return 1;
  case OS_FS_OTHER: break;
  }
  return 0;
}

void begin_copies(const char *output_folder)
{
  os_raise_open_file_limit();
  os_folder_facts facts = os_open_output_folder(output_folder);
  int trusted = one_wait_covers_all(&facts);
  plan = {1, 0, 0, facts.nameless_files, facts.folds_case, 0, 0};
  /* A batch holds its copies open until its one wait, and leaves room for
   * what the walk opens; where no wait covers them all, or the copies
   * cannot be written out for it without a wait each, a batch is one
   * copy, forced on its own. */
  int batches = trusted && facts.write_out_without_wait;
  if (batches) {
    long left = os_files_left();
    long room = left < 0 ? UNCOUNTED_BATCH_COPIES : left - WALK_FILES;
    plan.batch_capacity = room < 1 ? 1 : room > BATCH_COPIES ? BATCH_COPIES : (int)room;
  }
  /* Names wait for the next wait that covers them: the next batch's, where
   * it covers names, or forcing the folder at the end.  A copy forced on
   * its own where a batch's wait would cover names makes no name last but
   * its own data, so there the folder is forced each time; and where the
   * system writes each move through, forcing the folder each batch costs
   * nothing more, and holds the systems that do not honour that (Wine) to
   * every batch. */
  plan.wait_covers_names = trusted && facts.wait_covers_names && plan.batch_capacity > 1;
  plan.folder_each_batch = facts.moves_written_through || (batches && plan.batch_capacity <= 1);
  /* Where a batch's wait covers the file system, a file of the run's own
   * may let it wait for its own copies only, while others keep much data
   * unwritten (copy_batch.cpp): on ext4 with its journal and on xfs, whose
   * one flush of a file commits every earlier change. */
  int journal_commits_all = facts.file_system == OS_FS_EXT || facts.file_system == OS_FS_XFS;
  plan.own_file =
      facts.nameless_files && plan.batch_capacity > 1 && journal_commits_all && os_open_own_file();
  /* Two batches open at once: the one written, and the one whose wait is
   * made behind the walk.  Not where the folder does not tell case apart:
   * there a copy finds the copy just before it under another case by its
   * name (name_given_in_this_run), which a batch behind the walk has not
   * taken yet. */
  plan.waits_behind =
      os_can_wait_behind() && plan.batch_capacity >= 2 * BEHIND_BATCH_COPIES && !facts.folds_case;
  start_copy_run(&plan);
}

/* The names of the output folder's listing before the walk, as hashes of
 * them, sorted: a name of the same hash counts as listed.  names NULL: no
 * listing. */
struct start_listing {
  uint64_t *names;
  size_t count, room;
  int failed;
};
static start_listing listed = {NULL, 0, 0, 0};

static uint64_t hash_of_name(const char *name)
{
  uint64_t hash = 14695981039346656037ULL; /* FNV-1a */
  for (const unsigned char *c = (const unsigned char *)name; *c != '\0'; c++)
    hash = (hash ^ *c) * 1099511628211ULL;
  return hash;
}

static void note_listed_name(const char *name, void *context)
{
  (void)context;
  if (listed.count == listed.room && !listed.failed) {
    size_t room = listed.room == 0 ? 256 : listed.room * 2;
    uint64_t *grown = (uint64_t *)realloc(listed.names, room * sizeof(uint64_t));
    if (grown == NULL) {
      listed.failed = 1;
      return;
    }
    listed.names = grown;
    listed.room = room;
  }
  if (!listed.failed)
    listed.names[listed.count++] = hash_of_name(name);
}

static int hash_order(const void *a, const void *b)
{
  uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
  return x < y ? -1 : x > y;
}

/* Lists the output folder's names, where a copy's look-up of its final
 * name can be left to its link; a listing that fails leaves every name to
 * be looked up. */
static void list_output_folder(void)
{
  free(listed.names);
  listed.names = NULL;
  listed.count = listed.room = 0;
  listed.failed = 0;
  if (!plan.nameless || plan.folds_case)
    return;
  int made = os_list_output_folder(note_listed_name, NULL);
  if (!made || listed.failed) {
    free(listed.names);
    listed.names = NULL;
    return;
  }
  if (listed.names == NULL) /* an empty folder */
    listed.names = (uint64_t *)malloc(sizeof(uint64_t));
  if (listed.names != NULL)
    qsort(listed.names, listed.count, sizeof(uint64_t), hash_order);
}

int listed_at_start(const char *final_path)
{
  if (listed.names == NULL)
    return 1;
  const char *name = strrchr(final_path, PATH_SEPARATOR[0]);
  uint64_t hash = hash_of_name(name == NULL ? final_path : name + 1);
  return bsearch(&hash, listed.names, listed.count, sizeof(uint64_t), hash_order) != NULL;
}

void settle_nameless_copies(const char *output_folder)
{
  if (plan.nameless && !nameless_copies_work(output_folder))
    plan.nameless = 0; /* before any copy: the batch reads the plan itself */
  list_output_folder();
}

/* What a sweep of the output folder removes: every leftover temporary file
 * (a probe but one changed lately, which may be in use), or only the
 * probes that are old. */
enum sweep_kind { LEFTOVERS, OLD_PROBES };

static void sweep_output_folder(const char *output_folder, sweep_kind kind)
{
  char pattern[MAX_PATH];
  char path[MAX_PATH];
  size_t folder_length = strlen(output_folder);
  if (folder_length + 1 + strlen(temporary_suffix) >= MAX_PATH)
    return;
  memcpy(pattern, output_folder, folder_length);
  pattern[folder_length] = '*';
  memcpy(pattern + folder_length + 1, temporary_suffix, strlen(temporary_suffix) + 1);
  WIN32_FIND_DATAA entry;
  HANDLE search = os_find_first(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    /* Windows matches short 8.3 names too: only the program's own names.
     * A name that holds a separator (Wine lists a file of a Linux disk
     * named "..\x.rj~" as it is) would lead out of the output folder. */
    size_t name_length = strlen(entry.cFileName);
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        is_temporary_name(entry.cFileName) &&
        strpbrk(entry.cFileName, "/" PATH_SEPARATOR) == NULL &&
        folder_length + name_length < MAX_PATH) {
      memcpy(path, output_folder, folder_length);
      memcpy(path + folder_length, entry.cFileName, name_length + 1);
      /* Another run's probe, changed lately, may be in use. */
      int probe = is_probe_name(entry.cFileName);
      int in_use = probe && !is_own_probe_name(entry.cFileName) &&
                   os_name_changed_lately(path, PROBE_LIFETIME_SECONDS);
      if ((probe || kind == LEFTOVERS) && !in_use)
        remove_leftover(path);
    }
  } while (os_find_next(search, &entry));
  os_find_close(search);
}

/* Whether the output folder is the photo folder, by the numbers alone. */
enum folder_identity {
  SAME_FOLDER,  /* the same numbers, which say so for certain */
  OTHER_FOLDER, /* the same device, another folder, for certain; or no
                   folder to copy into (outfile could not be opened as
                   one), so that no copy can go there */
  LIKELY_SAME,  /* the same numbers, which may be a guess: a probe decides,
                   and where it cannot, the run stops */
  LIKELY_OTHER  /* other numbers, which a view of the same folder with
                   numbers of its own (a FUSE mount of it, a network
                   share) also has, or the photo folder's cannot be read:
                   a probe decides */
};

static folder_identity identity_of(const char *photo_folder)
{
  os_folder_numbers numbers = os_compare_with_output_folder(photo_folder);
  if (!numbers.is_folder)
    return OTHER_FOLDER;
  if (!numbers.known)
    return LIKELY_OTHER;
  if (numbers.same_numbers)
    return numbers.numbers_may_guess ? LIKELY_SAME : SAME_FOLDER;
  if (numbers.same_volume && !numbers.numbers_may_guess)
    return OTHER_FOLDER; /* a plain subfolder costs no probe */
  return LIKELY_OTHER;
}

output_folder_answer examine_output_folder(const char *photo_folder, const char *output_folder)
{
  folder_identity identity = identity_of(photo_folder);
  if (identity == SAME_FOLDER || identity == OTHER_FOLDER)
    /* a plain subfolder costs no probe */
    return identity == SAME_FOLDER ? THE_PHOTO_FOLDER : ANOTHER_FOLDER;
  /* A probe that a run killed in its moment left, through a view of the
   * photos among them: this run's probes are made where it lies, and it
   * goes first, so that nothing of the program's stays there. */
  sweep_output_folder(output_folder, OLD_PROBES);
  /* Where the probe cannot tell, neither can the numbers: the run never
   * goes on in doubt. */
  int went = 0; /* a probe was taken away during its look */
  for (int attempt = 0; attempt < PROBE_ATTEMPTS; attempt++) {
    char probe[PROBE_NAME_SIZE];
    compose_probe_name(probe, attempt);
    if (!hold_interrupts()) /* an interrupt has ended the run meanwhile */
      end_interrupted_process();
    /* the probe is gone again before an interrupt ends the run */
    os_probe_outcome outcome = os_probe_shows_in(probe, photo_folder);
    release_interrupts();
    switch (outcome) {
    case OS_PROBE_SEEN: return THE_PHOTO_FOLDER;
    case OS_PROBE_NOT_SEEN: return ANOTHER_FOLDER;
    case OS_PROBE_GONE: went = 1; break; /* another run swept it away: try again */
    case OS_PROBE_NAME_OCCUPIED: break;
    case OS_PROBE_NOT_MADE: return DOUBT_PROBE_NOT_MADE;
    case OS_PROBE_TOO_LONG: return DOUBT_PROBE_TOO_LONG;
    case OS_PROBE_NOT_LOOKED_FOR: return DOUBT_PROBE_NOT_LOOKED_FOR;
    }
  }
  return went ? DOUBT_PROBE_NOT_LOOKED_FOR : DOUBT_PROBE_NOT_MADE;
}

void remove_abandoned_copies(const char *output_folder)
{
  sweep_output_folder(output_folder, LEFTOVERS);
}
