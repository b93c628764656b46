/*
 * temporary_copy.cpp: the procedure of temporary copies (see
 * temporary_copy.h), the same on every platform: create, hold, batch,
 * commit, discard, sweep.  The platform's own calls are in
 * temporary_copy_system.h.
 *
 * A copy takes one of two roads.  On the nameless road (a file without a
 * name, where the file system makes one) the commit links it at its final
 * name, or, over an earlier copy, at its temporary name and moves it over
 * the earlier one.  On the named road it is written under its temporary
 * name and moved.
 *
 * Two records, changed only with interrupts held off: the copy being
 * written (which the interrupt road removes) and the batch of whole copies
 * waiting for their commit (which it commits).
 */
#include "temporary_copy.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "file_identity.h"
#include "interrupts.h"
#include "temporary_copy_system.h"

/* What a temporary name ends in.  It never ends in .jpg, so no search of
 * the program's ever takes one for a photo. */
static const char temporary_suffix[] = ".rj~";

/* A batch ends after this many copies or this many bytes of them, or when
 * the open files it may hold run out. */
#define BATCH_COPIES 4096
#define BATCH_BYTES (64L * 1024 * 1024)

/* A copy on its way: being written, or whole and waiting in the batch. */
struct kept_copy {
  FILE *stream;    /* while it is written (on Windows until it is closed) */
  intptr_t handle; /* the system's, for the waits, the name and the
                      interrupt road */
  char final_path[MAX_PATH];
  unsigned char nameless;      /* a file without a name */
  unsigned char replaces;      /* something was at the final name */
  unsigned char has_temporary; /* holds its temporary name */
  unsigned char in_place;      /* has its final name */
};

/* The copy being written. */
static kept_copy writing_copy;
static volatile sig_atomic_t writing = 0;

/* The batch: copies[moved..count) are whole and wait for their commit. */
static kept_copy copies[BATCH_COPIES];
static volatile sig_atomic_t count = 0;
static volatile sig_atomic_t moved = 0;
static intptr_t handles[BATCH_COPIES]; /* copies[i].handle, for the wait */
static long batch_bytes = 0;
static volatile sig_atomic_t folder_unsynced = 0; /* names not yet forced */

/* The names given since the last wait that makes names last: the next
 * batch's wait for the whole file system, or forcing the folder (at the
 * end of the run, and where each copy is forced alone whenever this
 * record is full).  A wait that fails leaves them in doubt too. */
static char unsynced_names[BATCH_COPIES][MAX_PATH];
static volatile sig_atomic_t unsynced_count = 0;

/* The final name of the copy kept last, for name_taken_in_this_run. */
static char previous_final_path[MAX_PATH];

/* While the walk waits for the device, only the walk can know what the wait
 * found (the system reports a failed write once): an interrupt then leaves
 * the commit to the walk, which ends the process right after it. */
static volatile sig_atomic_t walk_waiting = 0;
static volatile sig_atomic_t interrupted_while_waiting = 0;

static copy_durability durability = {1, 1, 0};
static int copies_lost = 0; /* a commit failed: the run ends */
static int batch_capacity = 1;

static int commit(int last_one);

/* The temporary name of final_path, into buffer of MAX_PATH bytes: as
 * long as the final path, its last four bytes (".jpg") changed to the
 * suffix. */
static void compose_temporary_path(char *buffer, const char *final_path)
{
  size_t length = strlen(final_path);
  size_t keep = length >= 4 ? length - 4 : 0;
  memcpy(buffer, final_path, keep);
  memcpy(buffer + keep, temporary_suffix, sizeof(temporary_suffix));
}

void begin_copies(const char *output_folder)
{
  durability = prepare_output_folder(output_folder);
  batch_capacity = durability.batch_room;
  if (batch_capacity < 1)
    batch_capacity = 1;
  if (batch_capacity > BATCH_COPIES)
    batch_capacity = BATCH_COPIES;
}

int output_folder_is_photo_folder(const char *photo_folder)
{
  folder_identity identity = output_folder_identity(photo_folder);
  if (identity == SAME_FOLDER || identity == OTHER_FOLDER)
    return identity == SAME_FOLDER; /* a plain subfolder costs no probe */
  /* The probe's name ends as a temporary file's.  A name already taken (a
   * probe a run killed in that moment left, under a process number that
   * came round again) is passed over for the next. */
  for (int attempt = 0; attempt < 100; attempt++) {
    char probe[64];
    snprintf(probe, sizeof(probe), "rejpeg-probe-%lu-%d%s", process_number(), attempt,
             temporary_suffix);
    probe_outcome outcome = probe_shows_in(probe, photo_folder);
    if (outcome == PROBE_SEEN || outcome == PROBE_NOT_SEEN)
      return outcome == PROBE_SEEN;
    if (outcome == PROBE_NOT_MADE)
      break;
  }
  return identity == LIKELY_SAME;
}

/* Creates the named file, removing a leftover of a killed run at its name.
 * The second try is made whether or not this run removed anything: another
 * run may have removed the leftover, or this run's new file, meanwhile. */
static FILE *create_named(const char *path, intptr_t *handle)
{
  int name_taken = 0;
  FILE *copy = create_exclusively(path, &name_taken, handle);
  if (copy == NULL && name_taken) {
    remove_leftover(path);
    copy = create_exclusively(path, &name_taken, handle);
  }
  return copy;
}

/* The file of a copy, on the road the folder allows; nameless says
 * which. */
static FILE *create_file(const char *final_path, intptr_t *handle, int *nameless)
{
  *nameless = durability.nameless;
  if (*nameless)
    return create_nameless(handle);
  char path[MAX_PATH];
  compose_temporary_path(path, final_path);
  return create_named(path, handle);
}

/* A copy without a name that replaces an earlier one takes its temporary
 * name at the commit, for a moment: whatever is there (a leftover of a
 * killed run, a link, another run's copy) is dealt with now, before the
 * photo is encoded, as on the named road.  1 when the name is free. */
static int temporary_name_is_free(const char *final_path)
{
  char path[MAX_PATH];
  compose_temporary_path(path, final_path);
  return look_up_final_name(path, NULL) == NAME_FREE ||
         (remove_leftover(path) && look_up_final_name(path, NULL) == NAME_FREE);
}

FILE *create_temporary_copy(const char *final_path, const char *source_path)
{
  if (strlen(final_path) >= MAX_PATH || strlen(final_path) < 4)
    return NULL;
  name_state state = look_up_final_name(final_path, source_path);
  if (state == NAME_REFUSED)
    return NULL;
  if (durability.nameless && state == NAME_TAKEN && !temporary_name_is_free(final_path))
    return NULL;
  intptr_t handle = 0;
  int nameless = 0;
  hold_interrupts();
  FILE *copy = create_file(final_path, &handle, &nameless);
  if (copy == NULL) {
    /* The batch's open files may be what stands in the way (the open-file
     * limit, a name a copy of the batch holds): once they have their
     * names, there is room again. */
    release_interrupts();
    int room_made = give_back_open_files();
    hold_interrupts();
    if (room_made)
      copy = create_file(final_path, &handle, &nameless);
  }
  if (copy != NULL) {
    writing_copy.stream = copy;
    writing_copy.handle = handle;
    memcpy(writing_copy.final_path, final_path, strlen(final_path) + 1);
    writing_copy.nameless = (unsigned char)nameless;
    writing_copy.replaces = state == NAME_TAKEN;
    writing_copy.has_temporary = !nameless;
    writing_copy.in_place = 0;
    writing = 1;
  }
  release_interrupts();
  return copy;
}

/* 1 when a and b might name one entry where letter case is not told
 * apart: as long, and alike but for the case of ASCII letters and bytes
 * beyond ASCII, whose folding only the system knows. */
static int alike_but_for_case(const char *a, const char *b)
{
  size_t n = strlen(a);
  if (n != strlen(b) || strcmp(a, b) == 0)
    return 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z')
      x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = (unsigned char)(y - 'A' + 'a');
    if (x != y && (x < 0x80 || y < 0x80))
      return 0;
  }
  return 1;
}

/* 1 when final_path is the entry the copy before it took under another
 * name (previous). */
static int taken_by(const char *previous, const char *final_path)
{
  return alike_but_for_case(previous, final_path) && names_same_file(previous, final_path);
}

int name_taken_in_this_run(const char *final_path)
{
  return taken_by(previous_final_path, final_path);
}

/* Removes the temporary name of a copy, when it holds one: the name is
 * this run's file.  With interrupts held off, or on the interrupt road. */
static void remove_temporary_name(kept_copy *copy)
{
  if (copy->has_temporary) {
    char path[MAX_PATH];
    compose_temporary_path(path, copy->final_path);
    remove_name(path);
    copy->has_temporary = 0;
  }
}

void discard_temporary_copy(FILE *copy)
{
  hold_interrupts();
  intptr_t handle = writing_copy.handle;
  int ours = writing && writing_copy.stream == copy;
  if (ours) {
    remove_temporary_name(&writing_copy);
    writing = 0;
  }
  release_interrupts();
  if (ours)
    close_copy(copy, handle);
  else
    fclose(copy);
}

enum copy_outcome keep_temporary_copy(FILE *copy, const copy_dates *dates, long size)
{
  int written = write_out_copy(copy, writing_copy.handle, dates);
  /* On Windows the interrupt road may have taken the copy meanwhile, on its
   * own thread: then this waits here until the process ends. */
  hold_interrupts();
  if (!written || !writing || writing_copy.stream != copy) {
    release_interrupts();
    return COPY_NOT_WRITTEN;
  }
  kept_copy *kept = &copies[count];
  *kept = writing_copy;
  kept->stream = let_go_of_stream(copy);
  handles[count] = kept->handle;
  count = count + 1;
  writing = 0;
  release_interrupts();
  memcpy(previous_final_path, kept->final_path, sizeof(previous_final_path));
  batch_bytes += size > 0 ? size : 0;
  if (count - moved >= batch_capacity || batch_bytes >= BATCH_BYTES)
    return commit(0) ? COPY_KEPT : COPY_COMMIT_FAILED;
  return COPY_KEPT;
}

/* Waits until the data of copies[moved..count) is on the device, and
 * the names the batch before took. */
static int sync_waiting_copies(void)
{
  if (count - moved == 1 && !(batch_capacity > 1 && unsynced_count > 0))
    return sync_one_copy(copies[moved].handle);
  return sync_batch(handles + moved, count - moved, batch_bytes);
}

/* A wait for the device failed: the names taken since the last good one
 * may not last.  With interrupts held off, or on the interrupt road. */
static void report_unsynced_names(void)
{
  for (int i = 0; i < unsynced_count; i++)
    report_copy("can't write ", unsynced_names[i]);
  unsynced_count = 0;
}

/* The batch's names, which its moves gave, wait for the next wait. */
static void note_unsynced_names(void)
{
  for (int i = 0; i < count; i++)
    if (copies[i].in_place) {
      memcpy(unsynced_names[unsynced_count], copies[i].final_path, MAX_PATH);
      unsynced_count = unsynced_count + 1;
    }
}

/* The copies of the batch go, with "can't write PATH" each: their earlier
 * copies stay.  With interrupts held off. */
static void drop_waiting_copies(void)
{
  for (; moved < count; moved = moved + 1) {
    report_copy("can't write ", copies[moved].final_path);
    remove_temporary_name(&copies[moved]);
  }
}

/* Gives a file without a name the temporary name path, held, removing a
 * leftover of a killed run there first. */
static int link_at_temporary_name(kept_copy *copy, const char *path)
{
  if (!hold_nameless(copy->handle))
    return 0;
  link_outcome linked = link_nameless(copy->handle, path);
  if (linked == LINK_NAME_TAKEN && remove_leftover(path))
    linked = link_nameless(copy->handle, path);
  copy->has_temporary = linked == LINKED;
  return copy->has_temporary;
}

/* Gives a waiting copy its final name.  1 when it has it. */
static int give_final_name(kept_copy *next, const char *temporary_path)
{
  if (next->nameless && !next->replaces) {
    link_outcome linked = link_nameless(next->handle, next->final_path);
    if (linked != LINK_NAME_TAKEN)
      return linked == LINKED;
    next->replaces = 1; /* another run put a copy there meanwhile */
  }
  if (!may_replace(next->final_path))
    return 0;
  if (next->nameless && !link_at_temporary_name(next, temporary_path))
    return 0;
  if (!move_over(temporary_path, next->final_path))
    return 0;
  next->has_temporary = 0;
  return 1;
}

/* Gives the next waiting copy its final name; 0, with "can't write PATH"
 * and the temporary name gone, when that is refused, or when the name is
 * the one the copy before it has just taken under another letter case:
 * the copy was reported done, so its loss is reported too, and what was
 * at the name stays.  With interrupts held off. */
static int move_next_copy(void)
{
  kept_copy *next = &copies[moved];
  char temporary_path[MAX_PATH];
  compose_temporary_path(temporary_path, next->final_path);
  int taken = moved > 0 && taken_by(copies[moved - 1].final_path, next->final_path);
  int in_place = !taken && give_final_name(next, temporary_path);
  next->in_place = (unsigned char)in_place;
  if (!in_place) {
    report_copy("can't write ", next->final_path);
    remove_temporary_name(next);
  }
  moved = moved + 1;
  folder_unsynced = 1;
  return in_place;
}

/* The steps of a commit, which the walk and the interrupt road share:
 * the wait for the batch's data, what it found, each copy's name, and the
 * names made to last.  The walk holds interrupts off around each step but
 * the waits, so that Ctrl+C never waits for a slow device; the interrupt
 * road takes them as they are. */

/* After the wait: a failed one drops the batch, and leaves the names the
 * batch before took in doubt; a good one made those last.  1 when it went
 * well. */
static int take_what_the_wait_found(int synced)
{
  if (!synced)
    drop_waiting_copies();
  /* Only a wait for the whole file system (batches) covers the names;
   * where each copy is forced alone, only forcing the folder does. */
  if (batch_capacity > 1) {
    if (!synced)
      report_unsynced_names();
    unsynced_count = 0;
  }
  return synced;
}

/* Forces the output folder when now (or after each batch, where the
 * platform wants it); otherwise the names wait for the next batch's wait.
 * 1 unless forcing failed, and said so for each name in doubt. */
static int make_names_last(int now)
{
  if (!folder_unsynced)
    return 1;
  /* The names wait for the next wait that covers them, as long as there
   * is room to name each of them should it fail. */
  if (!now && !durability.sync_each_batch && unsynced_count + count <= BATCH_COPIES) {
    note_unsynced_names();
    return 1;
  }
  int forced = sync_output_folder();
  if (!forced) {
    /* The copies have their names, whole, but the names may not last. */
    for (int i = 0; i < count; i++)
      if (copies[i].in_place)
        report_copy("can't write ", copies[i].final_path);
    report_unsynced_names();
  }
  folder_unsynced = 0;
  unsynced_count = 0;
  return forced;
}

/* The interrupt road's commit: the process ends right after it. */
static void commit_on_interrupt_road(void)
{
  if (count > moved)
    take_what_the_wait_found(sync_waiting_copies());
  while (moved < count)
    move_next_copy();
  make_names_last(1);
}

/* The walk's commit; last_one when no copy follows it before the run
 * ends.  1 when every copy has its name.  A commit that fails ends the
 * run, so its names are forced at once.  When an interrupt came during the
 * wait, which it left to the walk, the process ends here once the commit
 * is done, as the interrupt would have ended it. */
static int commit(int last_one)
{
  int all_in_place = 1;
  if (count > moved) {
    hold_interrupts();
    walk_waiting = 1;
    release_interrupts();
    int synced = sync_waiting_copies();
    hold_interrupts();
    walk_waiting = 0;
    all_in_place = take_what_the_wait_found(synced);
    release_interrupts();
    while (moved < count) {
      hold_interrupts();
      if (!move_next_copy())
        all_in_place = 0;
      release_interrupts();
    }
  }
  if (!make_names_last(last_one || !all_in_place || interrupted_while_waiting))
    all_in_place = 0;
  hold_interrupts();
  for (int i = 0; i < count; i++)
    close_copy(copies[i].stream, copies[i].handle); /* each is at its name, or gone */
  count = 0;
  moved = 0;
  batch_bytes = 0;
  release_interrupts();
  if (interrupted_while_waiting)
    end_interrupted_process();
  return all_in_place;
}

int commit_copies(void)
{
  return commit(1);
}

int give_back_open_files(void)
{
  if (count == 0 || copies_lost)
    return 0;
  if (!commit(0)) {
    copies_lost = 1; /* the caller's opening fails, and the run ends */
    return 0;
  }
  return 1;
}

int copies_were_lost(void)
{
  return copies_lost;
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
    remove_temporary_name(&writing_copy);
    writing = 0;
  }
  commit_on_interrupt_road();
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
