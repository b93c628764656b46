/*
 * output_folder.cpp: the output folder of a run (output_folder.h): the
 * plan of its batches, whether it is the photo folder itself, and the
 * sweep of leftovers, decided here for every system from the facts the
 * seam reports (copy_os.h).
 */
#include "output_folder.h"

#include <stdio.h>
#include <string.h>

#include "copy_files.h"
#include "copy_os.h"
#include "copy_plan.h"

/* What the walk opens besides a batch's copies: a photo, the listing, the
 * library's temporary file, a folder lock. */
#define WALK_FILES 8

/* A batch where the system cannot tell how many more files may be open:
 * the Windows runtime's table of streams holds 512 at first, and a batch
 * stays well below. */
#define UNCOUNTED_BATCH_COPIES 256

void begin_copies(const char *output_folder)
{
  os_folder_facts facts = os_open_output_folder(output_folder);
  copy_plan plan = {1, 0, 0, facts.nameless_files};
  /* A batch holds its copies open until its one wait, and leaves room for
   * what the walk opens. */
  if (facts.one_wait_covers_all) {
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
  plan.wait_covers_names = facts.wait_covers_names && plan.batch_capacity > 1;
  plan.folder_each_batch =
      facts.moves_written_through || (facts.one_wait_covers_all && plan.batch_capacity <= 1);
  start_batch(&plan);
}

/* Whether the output folder is the photo folder, by the numbers alone. */
enum folder_identity {
  SAME_FOLDER,  /* the same numbers, which say so for certain */
  OTHER_FOLDER, /* the same device, another folder, for certain; or either
                   cannot be examined */
  LIKELY_SAME,  /* the same numbers, which may be a guess: a probe decides,
                   and where none can be made, they do */
  LIKELY_OTHER  /* other numbers, which a view of the same folder with
                   numbers of its own (a FUSE mount of it, a network
                   share) also has: a probe decides */
};

static folder_identity identity_of(const char *photo_folder)
{
  os_folder_numbers numbers = os_compare_with_output_folder(photo_folder);
  if (!numbers.known)
    return OTHER_FOLDER;
  if (numbers.same_numbers)
    return numbers.numbers_may_guess ? LIKELY_SAME : SAME_FOLDER;
  if (numbers.same_volume && !numbers.numbers_may_guess)
    return OTHER_FOLDER; /* a plain subfolder costs no probe */
  return LIKELY_OTHER;
}

int output_folder_is_photo_folder(const char *photo_folder)
{
  folder_identity identity = identity_of(photo_folder);
  if (identity == SAME_FOLDER || identity == OTHER_FOLDER)
    return identity == SAME_FOLDER;
  /* The probe's name ends as a temporary file's.  A name already taken (a
   * probe a run killed in that moment left, under a process number that
   * came round again) is passed over for the next. */
  for (int attempt = 0; attempt < 100; attempt++) {
    char probe[64];
    snprintf(probe, sizeof(probe), "rejpeg-probe-%lu-%d%s", os_process_number(), attempt,
             temporary_suffix);
    os_probe_outcome outcome = os_probe_shows_in(probe, photo_folder);
    if (outcome == OS_PROBE_SEEN || outcome == OS_PROBE_NOT_SEEN)
      return outcome == OS_PROBE_SEEN;
    if (outcome == OS_PROBE_NOT_MADE)
      break;
  }
  return identity == LIKELY_SAME;
}

void remove_abandoned_copies(const char *output_folder)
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
    /* Windows matches short 8.3 names too: only the program's own names. */
    size_t name_length = strlen(entry.cFileName);
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        is_temporary_name(entry.cFileName) && folder_length + name_length < MAX_PATH) {
      memcpy(path, output_folder, folder_length);
      memcpy(path + folder_length, entry.cFileName, name_length + 1);
      remove_leftover(path);
    }
  } while (os_find_next(search, &entry));
  os_find_close(search);
}
