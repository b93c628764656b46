/*
 * temporary_copy.cpp: the procedure of temporary copies (see
 * temporary_copy.h), the same on every platform: create, hold, batch,
 * commit, discard, sweep.  The platform's own calls are in
 * temporary_copy_system.h.
 *
 * Two records, changed only with interrupts held off: the copy being
 * written (which the interrupt road removes) and the batch of whole copies
 * waiting for their commit (which it commits).
 */
#include "temporary_copy.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "temporary_copy_system.h"

/* What a temporary name ends in.  It never ends in .jpg, so no search of
 * the program's ever takes one for a photo. */
static const char temporary_suffix[] = ".rj~";

/* A batch ends after this many copies or this many bytes of them. */
#define BATCH_COPIES 256
#define BATCH_BYTES (64L * 1024 * 1024)

struct kept_copy {
  FILE *stream;
  intptr_t handle; /* the system's, for the interrupt road */
  char path[MAX_PATH];
  char final_path[MAX_PATH];
  int in_place; /* moved over its final name */
};

/* The copy being written: its file and where it is going. */
static FILE *writing_stream;
static char writing_path[MAX_PATH];
static char writing_final_path[MAX_PATH];
static volatile sig_atomic_t writing = 0;

/* The batch: copies[moved..count) are whole and wait for their commit. */
static kept_copy copies[BATCH_COPIES];
static volatile sig_atomic_t count = 0;
static volatile sig_atomic_t moved = 0;
static long batch_bytes = 0;
static volatile sig_atomic_t folder_unsynced = 0; /* moves not yet forced */

/* While the walk waits for the device, only the walk can know what the wait
 * found (the system reports a failed write once): an interrupt then leaves
 * the commit to the walk, which ends the process right after it. */
static volatile sig_atomic_t walk_waiting = 0;
static volatile sig_atomic_t interrupted_while_waiting = 0;

static copy_durability durability = {1, 1};

static int commit(int last_one);

int compose_temporary_path(char *buffer, const char *output_folder, const char *name)
{
  size_t keep = strlen(name) >= 4 ? strlen(name) - 4 : 0;
  size_t folder_length = strlen(output_folder);
  if (folder_length + keep + strlen(temporary_suffix) >= MAX_PATH)
    return 0;
  memcpy(buffer, output_folder, folder_length);
  memcpy(buffer + folder_length, name, keep);
  memcpy(buffer + folder_length + keep, temporary_suffix, sizeof(temporary_suffix));
  return 1;
}

void begin_copies(const char *output_folder)
{
  durability = prepare_output_folder(output_folder);
  if (durability.batch_capacity < 1)
    durability.batch_capacity = 1;
  if (durability.batch_capacity > BATCH_COPIES)
    durability.batch_capacity = BATCH_COPIES;
}

/* Creates the file, removing a leftover of a killed run at its name.  The
 * second try is made whether or not this run removed anything: another run
 * may have removed the leftover, or this run's new file, meanwhile. */
static FILE *create_at(const char *path)
{
  int name_taken = 0;
  FILE *copy = create_exclusively(path, &name_taken);
  if (copy == NULL && name_taken) {
    remove_leftover(path);
    copy = create_exclusively(path, &name_taken);
  }
  return copy;
}

FILE *create_temporary_copy(const char *path, const char *final_path)
{
  if (strlen(path) >= MAX_PATH || strlen(final_path) >= MAX_PATH || !may_replace(final_path))
    return NULL;
  hold_interrupts();
  FILE *copy = create_at(path);
  if (copy == NULL) {
    /* The batch's open files may be what stands in the way (the open-file
     * limit): once they have their names, there is room again. */
    release_interrupts();
    int room_made = give_back_open_files();
    hold_interrupts();
    if (room_made)
      copy = create_at(path);
  }
  if (copy != NULL) {
    writing_stream = copy;
    memcpy(writing_path, path, strlen(path) + 1);
    memcpy(writing_final_path, final_path, strlen(final_path) + 1);
    writing = 1;
  }
  release_interrupts();
  return copy;
}

void discard_temporary_copy(FILE *copy)
{
  hold_interrupts();
  if (writing && writing_stream == copy) {
    remove_name(writing_path); /* still held: it is this run's file */
    writing = 0;
  }
  release_interrupts();
  fclose(copy);
}

enum copy_outcome keep_temporary_copy(FILE *copy)
{
  int written = write_out_copy(copy);
  long size = ftell(copy);
  /* On Windows the interrupt road may have taken the copy meanwhile, on its
   * own thread: then this waits here until the process ends. */
  hold_interrupts();
  if (!written || !writing || writing_stream != copy) {
    release_interrupts();
    return COPY_NOT_WRITTEN;
  }
  kept_copy *kept = &copies[count];
  kept->stream = copy;
  kept->handle = system_handle_of(copy);
  memcpy(kept->path, writing_path, sizeof(kept->path));
  memcpy(kept->final_path, writing_final_path, sizeof(kept->final_path));
  kept->in_place = 0;
  count = count + 1;
  writing = 0;
  release_interrupts();
  batch_bytes += size > 0 ? size : 0;
  if (count - moved >= durability.batch_capacity || batch_bytes >= BATCH_BYTES)
    return commit(0) ? COPY_KEPT : COPY_COMMIT_FAILED;
  return COPY_KEPT;
}

/* Waits until the data of copies[moved..count) is on the device. */
static int sync_waiting_copies(void)
{
  if (count - moved == 1)
    return sync_one_copy(copies[moved].handle);
  return sync_batch(copies[count - 1].handle);
}

/* The copies of the batch go, with "can't write PATH" each: their earlier
 * copies stay.  With interrupts held off. */
static void drop_waiting_copies(void)
{
  for (; moved < count; moved = moved + 1) {
    report_copy("can't write ", copies[moved].final_path);
    remove_name(copies[moved].path);
  }
}

/* Moves the next waiting copy over its final name; 0, with "can't write
 * PATH" and the temporary file gone, when the move is refused or the
 * earlier copy may no longer be replaced: the copy was reported done, so
 * its loss is reported too, and its earlier copy stays.  With interrupts
 * held off. */
static int move_next_copy(void)
{
  kept_copy *next = &copies[moved];
  int in_place = may_replace(next->final_path) && move_over(next->path, next->final_path);
  next->in_place = in_place;
  if (!in_place) {
    report_copy("can't write ", next->final_path);
    remove_name(next->path);
  }
  moved = moved + 1;
  folder_unsynced = 1;
  return in_place;
}

/* The commit of the interrupt road and of the walk alike; the walk's
 * holds interrupts off only step by step, so that Ctrl+C never waits for a
 * slow device.  last_one: the run ends after it, so the folder is forced
 * whatever the file system. */
static int commit_waiting_copies(int on_interrupt_road, int last_one)
{
  int all_in_place = 1;
  if (count > moved) {
    if (!on_interrupt_road) {
      hold_interrupts();
      walk_waiting = 1;
      release_interrupts();
    }
    int synced = sync_waiting_copies();
    if (!on_interrupt_road) {
      hold_interrupts();
      walk_waiting = 0;
    }
    if (!synced) {
      drop_waiting_copies();
      all_in_place = 0;
    }
    while (moved < count) {
      if (!move_next_copy())
        all_in_place = 0;
      if (!on_interrupt_road) {
        release_interrupts();
        hold_interrupts();
      }
    }
    if (!on_interrupt_road)
      release_interrupts();
  }
  if (folder_unsynced && (durability.sync_each_batch || last_one || interrupted_while_waiting)) {
    if (!sync_output_folder()) {
      /* The copies have their names, whole, but the names may not last. */
      for (int i = 0; i < count; i++)
        if (copies[i].in_place)
          report_copy("can't write ", copies[i].final_path);
      all_in_place = 0;
    }
    folder_unsynced = 0;
  }
  if (!on_interrupt_road && interrupted_while_waiting)
    end_interrupted_process(); /* what the interrupt left to the walk is done */
  return all_in_place;
}

/* The walk's commit; last_one when no copy follows it before the run
 * ends. */
static int commit(int last_one)
{
  int all_in_place = commit_waiting_copies(0, last_one);
  hold_interrupts();
  for (int i = 0; i < count; i++)
    fclose(copies[i].stream); /* each is at its name, or gone */
  count = 0;
  moved = 0;
  batch_bytes = 0;
  release_interrupts();
  return all_in_place;
}

int commit_copies(void)
{
  return commit(1);
}

int give_back_open_files(void)
{
  if (count == 0)
    return 0;
  if (!commit(0))
    exit(1); /* as on any failed write: each lost copy has its message */
  return 1;
}

int end_copies_on_interrupt(void)
{
  enter_interrupt_road();
  if (walk_waiting) {
    interrupted_while_waiting = 1;
    leave_interrupt_road();
    return 0;
  }
  if (writing) {
    remove_name(writing_path);
    writing = 0;
  }
  commit_waiting_copies(1, 1);
  return 1;
}

/* 1 when name ends in the temporary suffix, letter case aside. */
static int is_temporary_name(const char *name)
{
  size_t n = strlen(name), m = strlen(temporary_suffix);
  if (n < m)
    return 0;
  for (size_t i = 0; i < m; i++) {
    char a = name[n - m + i], b = temporary_suffix[i];
    if (a != b && !(a >= 'A' && a <= 'Z' && a - 'A' + 'a' == b))
      return 0;
  }
  return 1;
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
  memcpy(pattern + folder_length + 1, temporary_suffix, sizeof(temporary_suffix));
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern, &entry);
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
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}
