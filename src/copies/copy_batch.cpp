/*
 * copy_batch.cpp: the procedure of temporary copies (see
 * temporary_copy.h), the same on every system: create, batch, commit,
 * discard, and the interrupt road's commit.  Each os_* call crosses the
 * seam (copy_os.h); the files and names are copy_files.cpp's, the plan
 * output_folder.cpp's.
 *
 * A copy is of one of two kinds.  A nameless copy (a file without a
 * name, where the file system makes one) the commit links it at its final
 * name, or, over an earlier copy, at its temporary name and moves it over
 * the earlier one.  A named copy is written under its temporary
 * name and moved.
 *
 * Four records, changed only with interrupts held off: the copy being
 * written (writing, which the interrupt road removes), the batches of
 * whole copies waiting for their commit (batches: the one filling, and on
 * Linux the one before it while its wait is made behind the walk; the
 * road commits both), the names given that no wait has yet made last
 * (unsynced), and the run's (run: the plan, the memory of the waits, the
 * interrupt's marks).  A batch's record is its copy_batch; the state
 * table below names it batch.
 */
#include "temporary_copy.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "copy_files.h"
#include "copy_journal.h"
#include "copy_os.h"
#include "copy_plan.h"
#include "interrupts.h"
#include "messages.h"
#include "wait_behind.h"
#include "wait_choice.h"

/*
 * The life of a copy, and what its record says in each state (the record
 * of the copy being written is writing.copy, with writing.open 1; then it
 * is batch.copies[i]):
 *
 *   state      record             stream      has_temporary  in_place
 *   ---------  -----------------  ----------  -------------  --------
 *   WRITING    writing.copy       open        !nameless      0
 *   WAITING    batch.copies[i],   Linux NULL  !nameless      0
 *              settled <= i       (Windows
 *              < count             open)
 *   IN PLACE   batch.copies[i],   as above    0              1
 *              i < settled
 *   DROPPED    batch.copies[i],   as above    0              0
 *              i < settled
 *
 *   nothing  -> WRITING    create_temporary_copy (a file without a name,
 *                          or held at its temporary name)
 *   WRITING  -> nothing    discard_temporary_copy, or the interrupt road
 *                          (the temporary name removed)
 *   WRITING  -> WAITING    keep_temporary_copy: whole, written out, dated,
 *                          and reported done by the walk
 *   WAITING  -> DROPPED    a wait that failed ("can't write PATH")
 *   WAITING  -> IN PLACE   move_next_copy: linked or moved at its name;
 *            or DROPPED    refused ("can't write PATH")
 *   IN PLACE, DROPPED      closed at the end of the commit, when count and
 *            -> nothing    settled go back to 0
 *
 * A copy without a name that replaces an earlier one (replaces) holds its
 * temporary name (has_temporary) only for a moment in move_next_copy,
 * between its link there and its move.  The names of copies IN PLACE are
 * durable once a wait covers them (unsynced until then).
 */

/* A copy on its way: being written, or whole and waiting in the batch. */
struct kept_copy {
  FILE *stream;                 /* while it is written (on Windows until it is closed) */
  intptr_t handle;              /* the system's, for the waits, the name and the
                      interrupt road */
  char *final_path;             /* writing.final_path, or in batch.names */
  unsigned char nameless;       /* a file without a name */
  unsigned char temporary_form; /* which temporary name it has or will take */
  unsigned char replaces;       /* something was at the final name */
  unsigned char has_temporary;  /* holds its temporary name */
  unsigned char in_place;       /* has its final name */
};

/* The copy being written. */
struct copy_being_written {
  kept_copy copy;
  char final_path[MAX_PATH];
  volatile sig_atomic_t open; /* the record holds a copy */
};
static copy_being_written writing;

/* The batch: copies[settled..count) are whole and wait for their commit;
 * copies[0..settled) are settled, at their names or dropped.  Their final
 * paths are in names, one after another, each ending in its '\0'; a batch
 * ends before they could fill it. */
struct copy_batch {
  kept_copy copies[BATCH_COPIES];
  volatile sig_atomic_t count;
  volatile sig_atomic_t settled;
  long bytes;
  char names[BATCH_NAME_BYTES];
  size_t names_used;
  /* The batch's names are forced, or noted among the unsynced names: no
   * longer the batch's to name as in doubt. */
  volatile sig_atomic_t names_passed_on;
};

/* A wait made behind the walk (wait_behind.h), for the batch before the
 * one the walk fills: what it is, and what it found once it returned. */
struct wait_behind_walk {
  batch_wait way;
  wait_facts facts;
  int first;   /* its copies waited for already (the device timed on them) */
  int figures; /* it reads the device's figures around it */
  wait_outcome outcome;
  int finished; /* what followed it is made: synced says how it all went */
  int synced;
  volatile sig_atomic_t taken; /* the walk has taken what it found */
};

/* The batches: the one copies join (filling), and the batch before it
 * while its wait is made behind the walk (behind; NULL when there is
 * none), each in one of the two records. */
struct copy_batches {
  copy_batch records[2];
  volatile sig_atomic_t filling; /* the record copies join: 0 until a wait
                                   goes behind the walk, so that even an
                                   interrupt before the run's start finds
                                   a record */
  copy_batch *volatile behind;
  wait_behind_walk wait;
};
static copy_batches batches;

/* The batch copies join. */
static copy_batch *filling_batch(void)
{
  return &batches.records[batches.filling];
}

/* The names given since the latest wait that makes names last: the next
 * batch's wait for the whole file system, or forcing the folder (at the
 * end of the run, and where each copy is forced alone whenever this
 * record is full).  A wait that fails leaves them in doubt too.  One
 * after another, each ending in its '\0'. */
struct unsynced_names {
  char names[BATCH_NAME_BYTES];
  size_t used;
  volatile sig_atomic_t count;
  volatile sig_atomic_t folder; /* names given since the folder was forced */
};
static unsynced_names unsynced;

/* The run's records beside them. */
struct copy_run {
  const copy_plan *plan; /* output_folder.cpp's */
  /* The final name of the copy kept just before, for name_given_in_this_run. */
  char previous_final_path[MAX_PATH];
  /* The photo folder, with its separator: whose photos' names a copy's
   * name may meet where letter case is not told apart. */
  char photo_folder[MAX_PATH];
  /* The latest create_temporary_copy refused that photo alone, and the
   * walk goes on. */
  int refused_alone;
  /* While the walk waits for the device, only the walk can know what the
   * wait found (the system reports a failed write once): an interrupt then
   * leaves the commit to the walk, which ends the process right after it. */
  volatile sig_atomic_t walk_waiting;
  volatile sig_atomic_t interrupted_while_waiting;
  /* After an interrupt, the names are durable (or named as in doubt). */
  volatile sig_atomic_t road_names_settled;
  int copies_lost; /* a commit failed: the run ends */
  int batch_ended; /* a batch has ended before the walk: the first is over */
  int others_seen; /* others' unwritten data, looked at once as the first
                        batch could end early (waits_go_behind) */
  int others_looked_at;
  wait_memory waits; /* what the waits so far have taught (wait_choice.h) */
};
static copy_run run;

static void forget_unsynced_names(void)
{
  unsynced.count = 0;
  unsynced.used = 0;
}

static int commit(int run_ends);

/* An empty batch record. */
static void empty_batch(copy_batch *b)
{
  b->count = 0;
  b->settled = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  b->names_passed_on = 0;
  b->bytes = 0;
  b->names_used = 0;
}

void start_copy_run(const copy_plan *plan)
{
  writing.open = 0;
  empty_batch(&batches.records[0]);
  empty_batch(&batches.records[1]);
  batches.filling = 0;
  batches.behind = NULL;
  unsynced.folder = 0;
  forget_unsynced_names();
  run.plan = plan;
  run.previous_final_path[0] = '\0';
  run.walk_waiting = 0;
  run.interrupted_while_waiting = 0;
  run.copies_lost = 0;
  run.batch_ended = 0;
  run.others_seen = 0;
  run.others_looked_at = 0;
  run.waits = fresh_wait_memory();
}

/* Creates the named file, removing a leftover of a killed run at its name.
 * The second try is made whether or not this run removed anything: another
 * run may have removed the leftover, or this run's new file, meanwhile. */
static FILE *create_named(const char *path, intptr_t *handle)
{
  int occupied = 0;
  FILE *copy = create_held(path, handle, &occupied);
  if (copy == NULL && occupied) {
    remove_leftover(path);
    copy = create_held(path, handle, &occupied);
  }
  return copy;
}

/* What finding a temporary name did. */
enum form_search { FORM_FOUND, FORM_IN_USE, FORM_NONE_LEFT };

/* The file of a copy, on the road the folder allows; nameless says which,
 * *form which temporary name it took.  A name occupied by what no run makes
 * is passed over; *search says whether none was left. */
static FILE *create_file(const char *final_path, intptr_t *handle, int *nameless, int *form,
                         form_search *search)
{
  *nameless = run.plan->nameless;
  *search = FORM_FOUND;
  if (*nameless)
    return create_nameless(handle);
  char path[MAX_PATH];
  for (*form = 0; *form < TEMPORARY_FORMS && compose_temporary_path(path, final_path, *form);
       *form = *form + 1) {
    FILE *copy = create_named(path, handle);
    if (copy != NULL || !os_is_foreign_entry(path)) {
      *search = copy != NULL ? FORM_FOUND : FORM_IN_USE;
      return copy;
    }
  }
  *search = FORM_NONE_LEFT;
  return NULL;
}

/* A copy without a name that replaces an earlier one takes its temporary
 * name at the commit, for a moment: whatever is there (a leftover of a
 * killed run, a link, another run's copy) is dealt with now, before the
 * photo is encoded, as for a named copy; what no run makes is passed
 * over.  *form is the name that is free. */
static form_search find_free_temporary_name(const char *final_path, int *form)
{
  char path[MAX_PATH];
  for (*form = 0; *form < TEMPORARY_FORMS && compose_temporary_path(path, final_path, *form);
       *form = *form + 1) {
    if (look_up_final_name(path) == NAME_FREE ||
        (remove_leftover(path) && look_up_final_name(path) == NAME_FREE))
      return FORM_FOUND;
    if (!os_is_foreign_entry(path))
      return FORM_IN_USE;
  }
  return FORM_NONE_LEFT;
}

/* Notes the folder of the photo at source_path, with its separator. */
static void note_photo_folder(const char *source_path)
{
  const char *name = strrchr(source_path, PATH_SEPARATOR[0]);
  size_t n = name == NULL ? 0 : (size_t)(name - source_path) + 1;
  if (n < MAX_PATH) {
    memcpy(run.photo_folder, source_path, n);
    run.photo_folder[n] = '\0';
  }
}

/* Where the output folder does not tell letter case apart: 1 when the
 * entry found at final_path is named otherwise than final_path's own
 * name, and that name is a photo's of the photo folder: the move would
 * replace another photo's copy.  Elsewhere it costs nothing.  Usable from
 * the interrupt road. */
static int name_found_is_another_photos(const char *final_path)
{
  if (!run.plan->folds_case)
    return 0;
  const char *own = strrchr(final_path, PATH_SEPARATOR[0]);
  own = own == NULL ? final_path : own + 1;
  char found[MAX_PATH];
  return os_found_name(final_path, found, sizeof(found)) && strcmp(found, own) != 0 &&
         os_folder_holds_exactly(run.photo_folder, found);
}

/* What stands at final_path: a fresh name, where copies are made without
 * a name, is left to the link, which fails (EEXIST) if anything has come
 * there since the output folder was listed. */
static name_state final_name_state(const char *final_path)
{
  if (run.plan->nameless && !listed_at_start(final_path))
    return NAME_FREE;
  return look_up_final_name(final_path);
}

FILE *create_temporary_copy(const char *final_path, const char *source_path)
{
  end_if_interrupted(); /* every copy of the batch has been reported done */
  run.refused_alone = 0;
  if (strlen(final_path) >= MAX_PATH || strlen(final_path) < 4)
    return NULL;
  note_photo_folder(source_path);
  name_state state = final_name_state(final_path);
  if (state == NAME_REFUSED)
    return NULL;
  /* Where case is not told apart, the name may be another photo's copy's
   * (A.jpg meeting a.jpg's): that photo alone goes without a copy.  An
   * earlier copy of the same photo under another case (a renamed photo)
   * is replaced. */
  if (state == NAME_OCCUPIED && name_found_is_another_photos(final_path)) {
    run.refused_alone = 1;
    return NULL;
  }
  int form = 0;
  form_search search = FORM_FOUND;
  if (run.plan->nameless && state == NAME_OCCUPIED) {
    search = find_free_temporary_name(final_path, &form);
    run.refused_alone = search == FORM_NONE_LEFT;
    if (search != FORM_FOUND)
      return NULL;
  }
  intptr_t handle = 0;
  int nameless = 0;
  if (!hold_interrupts())
    end_interrupted_process();
  FILE *copy = create_file(final_path, &handle, &nameless, &form, &search);
  if (copy == NULL && search != FORM_NONE_LEFT) {
    /* The batch's open files may be what stands in the way (the open-file
     * limit, a name a copy of the batch holds): once they have their
     * names, there is room again. */
    release_interrupts();
    int room_made = make_room_for_files();
    if (!hold_interrupts())
      end_interrupted_process();
    if (room_made)
      copy = create_file(final_path, &handle, &nameless, &form, &search);
  }
  run.refused_alone = copy == NULL && search == FORM_NONE_LEFT;
  if (copy != NULL) {
    writing.copy.stream = copy;
    writing.copy.handle = handle;
    memcpy(writing.final_path, final_path, strlen(final_path) + 1);
    writing.copy.final_path = writing.final_path;
    writing.copy.nameless = (unsigned char)nameless;
    writing.copy.temporary_form = (unsigned char)form;
    writing.copy.replaces = state == NAME_OCCUPIED;
    writing.copy.has_temporary = !nameless;
    writing.copy.in_place = 0;
    writing.open = 1;
  }
  release_interrupts();
  return copy;
}

/* 1 when final_path is the entry the copy before it took under another
 * name (previous). */
static int given_just_before(const char *previous, const char *final_path)
{
  /* Where either name cannot be examined, it may be: the copy would
   * replace the other's, so it is taken for the same. */
  return alike_but_for_case(previous, final_path) &&
         os_paths_are_one_file(previous, final_path) != 0;
}

int name_given_in_this_run(const char *final_path)
{
  return given_just_before(run.previous_final_path, final_path);
}

int copy_refused_alone(void)
{
  return run.refused_alone;
}

/* Removes the temporary name of a copy, when it holds one: the name is
 * this run's file.  With interrupts held off, or on the interrupt road. */
static void remove_temporary_name(kept_copy *copy)
{
  if (copy->has_temporary) {
    char path[MAX_PATH];
    compose_temporary_path(path, copy->final_path, copy->temporary_form);
    os_remove_name(path);
    copy->has_temporary = 0;
  }
}

void discard_temporary_copy(FILE *copy)
{
  if (!hold_interrupts())
    end_interrupted_process();
  intptr_t handle = writing.copy.handle;
  int ours = writing.open && writing.copy.stream == copy;
  if (ours) {
    remove_temporary_name(&writing.copy);
    writing.open = 0;
  }
  release_interrupts();
  if (ours)
    os_close_copy(copy, handle);
  else
    fclose(copy);
}

/* Writes the copy's buffered data out to the system and starts it on its
 * way to the device, then gives it the dates; 0 when the data could not
 * be written. */
static int write_out_copy(FILE *copy, intptr_t handle, const copy_dates *dates)
{
  if (fflush(copy) != 0 || ferror(copy))
    return 0;
  set_copy_dates(handle, dates);
  return os_ready_for_batch_wait(handle);
}

/* A flush the system refuses (a file or folder it flushes no such way)
 * is no failed write: done, with nothing left to flush there. */
static int flush_done(os_flush_outcome outcome)
{
  return outcome != OS_FLUSH_FAILED;
}

/* Times the device: *quick when it took the writes within
 * QUICK_MICROSECONDS_A_COPY each (0 where the time cannot be told, or a
 * write of the run's own file failed: no copy is touched).  The writes
 * are of the run's own file (TIMED_WRITES); where the run can have no
 * such file, of the first of the n copies waiting, written out and
 * waited for, and *timed says how many: 0 when one of them could not be
 * written. */
static int time_device(const kept_copy *waiting, int n, int *timed, int *quick)
{
  *quick = 0;
  *timed = 0;
  long long started = os_microseconds();
  int writes = 0, written = 1;
  while (writes < TIMED_WRITES && (written = os_write_through_own_file()) == 1)
    writes++;
  if (written == 0)
    return 1;
  if (written < 0) {
    *timed = n < TIMED_COPIES ? n : TIMED_COPIES;
    for (int i = 0; i < *timed; i++)
      if (!os_start_writing_to_device(waiting[i].handle))
        return 0;
    for (int i = 0; i < *timed; i++)
      if (!os_wait_until_on_device(waiting[i].handle))
        return 0;
    writes = *timed;
  }
  long long ended = os_microseconds();
  *quick = started >= 0 && ended >= started &&
           ended - started <= (long long)writes * QUICK_MICROSECONDS_A_COPY;
  return 1;
}

/* The walk begins a wait for the device: an interrupt meanwhile is left
 * to the walk, which commits and ends the road itself.  0 when the
 * interrupt road has taken the records already. */
static int begin_walk_wait(void)
{
  if (!hold_interrupts())
    return 0;
  run.walk_waiting = 1;
  release_interrupts();
  return 1;
}

/* Once the walk's commit is done: where an interrupt came during its wait
 * and was left to it, the road is done too. */
static void end_road_left_to_walk(void)
{
  if (run.interrupted_while_waiting) {
    run.road_names_settled = 1;
    interrupt_road_done();
  }
}

/* Times the device, once the batch holds
 * FIRST_BATCH_COPIES (an interrupt meanwhile is left to the walk, as in a
 * commit's wait): quick, the batch may grow. */
static void time_device_in_batch(copy_batch *b)
{
  if (!begin_walk_wait())
    return;
  int timed = 0, quick = 0;
  int written = time_device(b->copies + b->settled, b->count - b->settled, &timed, &quick);
  int held = hold_interrupts();
  /* Once the interrupt road has taken the records, no wait of the walk's
   * follows to fail. */
  learn_batch_timing(&run.waits, quick, written || !held);
  if (!held)
    return;
  run.walk_waiting = 0;
  release_interrupts();
}

/* How many copies the batch may hold: past FIRST_BATCH_COPIES only on a
 * device timed quick. */
static int batch_size_limit(copy_batch *b)
{
  /* Not while a wait is behind the walk: the own file is the timing's and
   * the wait's, and a wait under way would slow the timing. */
  int waiting = b->count - b->settled;
  if (run.plan->waits_behind && !run.batch_ended && !run.others_looked_at &&
      waiting >= FIRST_BEHIND_COPIES) {
    run.others_looked_at = 1;
    run.others_seen = os_unwritten_bytes() - b->bytes >= PRESUMED_OTHERS_BYTES;
  }
  if (batches.behind == NULL && batch_times_device(run.plan, &run.waits, waiting, run.others_seen))
    time_device_in_batch(b);
  return batch_limit(run.plan, &run.waits, !run.batch_ended, run.others_seen);
}

static int end_batch(void);
static int settle_batch_behind(int *road_taken);

enum copy_outcome keep_temporary_copy(FILE *copy, const copy_dates *dates, long size)
{
  end_if_interrupted(); /* the road has removed this copy */
  int written = write_out_copy(copy, writing.copy.handle, dates);
  /* On Windows the interrupt road may have taken the copy meanwhile, on its
   * own thread: then the process ends here. */
  if (!hold_interrupts())
    end_interrupted_process();
  if (!written || !writing.open || writing.copy.stream != copy) {
    release_interrupts();
    return COPY_NOT_WRITTEN;
  }
  copy_batch *b = filling_batch();
  kept_copy *kept = &b->copies[b->count];
  *kept = writing.copy;
  size_t length = strlen(writing.final_path) + 1;
  kept->final_path = b->names + b->names_used;
  memcpy(kept->final_path, writing.final_path, length);
  b->names_used += length;
  kept->stream = os_let_go_of_stream(copy);
  /* The record whole before it counts: a third interrupt reads it at once. */
  std::atomic_signal_fence(std::memory_order_seq_cst);
  b->count = b->count + 1;
  writing.open = 0;
  release_interrupts();
  memcpy(run.previous_final_path, kept->final_path, length);
  b->bytes += size > 0 ? size : 0;
  /* The batch behind the walk takes its names as soon as its wait has
   * returned; if it failed, the run ends once this copy is reported done. */
  int road_taken = 0;
  if (batches.behind != NULL && os_wait_behind_returned() && !settle_batch_behind(&road_taken))
    run.copies_lost = 1;
  if (b->count - b->settled >= batch_size_limit(b) || b->bytes >= BATCH_BYTES ||
      BATCH_NAME_BYTES - b->names_used < MAX_PATH || run.interrupted_while_waiting)
    return end_batch() ? COPY_KEPT : COPY_COMMIT_FAILED;
  return COPY_KEPT;
}

/* Writes out the n copies waiting and waits for them (all are started
 * first, so that the device has them at once), then commits the journal
 * through the own file.  0 when a copy could not be written. */
static int wait_for_own_copies(const kept_copy *waiting, int n, own_commit *committed)
{
  *committed = OWN_COMMIT_FAILED;
  for (int i = 0; i < n; i++)
    if (!os_start_writing_to_device(waiting[i].handle))
      return 0;
  for (int i = 0; i < n; i++)
    if (!os_wait_until_on_device(waiting[i].handle))
      return 0;
  switch (os_commit_through_own_file()) {
  case OS_COMMITTED:
    *committed = os_own_file_made_fast_commits() ? OWN_COMMIT_FAST : OWN_COMMITTED;
    break;
  case OS_COMMIT_NOT_MADE: *committed = OWN_COMMIT_NOT_MADE; break;
  case OS_COMMIT_FAILED: break;
  }
  return 1;
}

/* One wait for the whole file system, newest the batch's newest copy;
 * where figures are read, *written and *counted say what it wrote to the
 * output folder's device. */
static int wait_for_file_system(intptr_t newest, int figures, long long *written, int *counted)
{
  long long before = figures ? os_device_bytes_written() : -1;
  int synced = flush_done(os_make_file_system_durable(newest));
  long long after = before >= 0 ? os_device_bytes_written() : -1;
  *counted = after >= 0;
  *written = *counted ? after - before : 0;
  return synced;
}

/* Makes one wait of the batch (copies n, the first *first of them timed
 * already, figures read around a wait for the file system where figures
 * says); its outcome for learn_from_wait.  It calls the system alone, so
 * that it may be made behind the walk. */
static wait_outcome make_wait(batch_wait way, const wait_facts *facts, const kept_copy *waiting,
                              int *first, int figures)
{
  wait_outcome outcome = {way, 0, 0, OWN_COMMIT_FAILED, 0, 0};
  int n = facts->copies;
  switch (way) {
  case WAIT_ALREADY_FAILED: break;
  case WAIT_ONE_COPY: outcome.done = flush_done(os_make_data_durable(waiting[0].handle)); break;
  case WAIT_TIMING_FIRST:
    outcome.done = time_device(waiting, n, first, &outcome.device_quick);
    break;
  case WAIT_OWN_COPIES_JUDGED:
  case WAIT_OWN_COPIES_PRESUMED:
    outcome.done = wait_for_own_copies(waiting + *first, n - *first, &outcome.committed);
    break;
  case WAIT_FILE_SYSTEM:
    outcome.done = wait_for_file_system(waiting[n - 1].handle, figures, &outcome.device_written,
                                        &outcome.device_counted);
    break;
  case WAIT_OVER_DONE:
  case WAIT_OVER_FAILED: break;
  }
  return outcome;
}

/* Learns from a wait's outcome (wait_choice.h), and closes the own file
 * once the waits have given it up; gives what follows. */
static batch_wait learn(const wait_facts *facts, const wait_outcome *outcome)
{
  int given_up = run.waits.own_file_given_up;
  batch_wait next = learn_from_wait(&run.waits, run.plan, facts, outcome);
  if (run.waits.own_file_given_up && !given_up)
    os_close_own_file();
  return next;
}

/* The wait behind the walk, on its thread: the system's calls alone. */
static void make_wait_behind(void *context)
{
  wait_behind_walk *wait = (wait_behind_walk *)context;
  const copy_batch *b = batches.behind;
  wait->outcome =
      make_wait(wait->way, &wait->facts, b->copies + b->settled, &wait->first, wait->figures);
}

/* A wait that may be made behind the walk: one that writes the batch's
 * copies out and waits for them, or for the whole file system. */
static int may_wait_behind(batch_wait way)
{
  return way == WAIT_FILE_SYSTEM || way == WAIT_OWN_COPIES_JUDGED ||
         way == WAIT_OWN_COPIES_PRESUMED;
}

/* Makes the waits of batch b from way on, as learn_from_wait says, until
 * it is over (WAIT_OVER_DONE, WAIT_OVER_FAILED); or, where behind says so,
 * until a wait that goes behind the walk has started: then that wait. */
static batch_wait make_waits(copy_batch *b, wait_facts *facts, int first, batch_wait way,
                             int behind)
{
  while (way != WAIT_OVER_DONE && way != WAIT_OVER_FAILED) {
    int figures = way == WAIT_FILE_SYSTEM && wait_reads_figures(run.plan, facts, &run.waits);
    if (behind && may_wait_behind(way) && !run.interrupted_while_waiting) {
      batches.wait = {way, *facts, first, figures, {way, 0, 0, OWN_COMMIT_FAILED, 0, 0}, 0, 0, 0};
      /* The wait's record whole before the road may see it. */
      std::atomic_signal_fence(std::memory_order_seq_cst);
      batches.behind = b;
      if (os_start_wait_behind(make_wait_behind, &batches.wait))
        return way;
      batches.behind = NULL;
    }
    wait_outcome outcome = make_wait(way, facts, b->copies + b->settled, &first, figures);
    way = learn(facts, &outcome);
  }
  return way;
}

/* Waits until the data of batch b's copies[settled..count) is on the
 * device, and the names the batch before took, as choose_wait says
 * (wait_choice.h); where behind says so, a wait that may go behind the
 * walk starts there, and is given.  Not on the interrupt road, which
 * reads no figures. */
static batch_wait sync_waiting_copies(copy_batch *b, int behind)
{
  wait_facts facts = {b->count - b->settled, b->bytes, unsynced.count > 0, on_interrupt_road(), 0};
  if (wait_reads_figures(run.plan, &facts, &run.waits))
    facts.others_unwritten = os_unwritten_bytes() - b->bytes;
  return make_waits(b, &facts, 0, choose_wait(run.plan, &facts, &run.waits), behind);
}

/* The wait made behind the walk has returned: what follows it, made
 * here, once (the walk or the interrupt road, whichever comes first); 1
 * when the batch's data is on the device. */
static int finish_waits_behind(void)
{
  wait_behind_walk *wait = &batches.wait;
  if (!wait->finished) {
    batch_wait way = learn(&wait->facts, &wait->outcome);
    way = make_waits(batches.behind, &wait->facts, wait->first, way, 0);
    wait->synced = way == WAIT_OVER_DONE;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    wait->finished = 1;
  }
  return wait->synced;
}

/* A wait for the device failed: the names given since the latest good one
 * may not last.  With interrupts held off, or on the interrupt road. */
static void report_unsynced_names(void)
{
  const char *name = unsynced.names;
  for (int i = 0; i < unsynced.count; i++, name += strlen(name) + 1)
    report_copy("can't write ", name);
  forget_unsynced_names();
}

/* Batch b's names, which its moves gave, wait for the next wait. */
static void note_unsynced_names(const copy_batch *b)
{
  for (int i = 0; i < b->count; i++)
    if (b->copies[i].in_place) {
      size_t length = strlen(b->copies[i].final_path) + 1;
      memcpy(unsynced.names + unsynced.used, b->copies[i].final_path, length);
      unsynced.used += length;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      unsynced.count = unsynced.count + 1;
    }
}

/* The copies of batch b go, with "can't write PATH" each: their earlier
 * copies stay.  With interrupts held off. */
static void drop_waiting_copies(copy_batch *b)
{
  while (b->settled < b->count) {
    kept_copy *dropped = &b->copies[b->settled];
    b->settled = b->settled + 1; /* settled before it is named, so named once */
    report_copy("can't write ", dropped->final_path);
    remove_temporary_name(dropped);
  }
}

/* Gives a file without a name the temporary name path, held, removing a
 * leftover of a killed run there first. */
static int link_at_temporary_name(kept_copy *copy, const char *path)
{
  if (!os_lock(copy->handle))
    return 0;
  os_link_outcome linked = os_link_nameless(copy->handle, path);
  if (linked == OS_LINK_NAME_OCCUPIED && remove_leftover(path))
    linked = os_link_nameless(copy->handle, path);
  copy->has_temporary = linked == OS_LINKED;
  return copy->has_temporary;
}

/* Gives a waiting copy its final name.  1 when it has it. */
static int give_final_name(kept_copy *next, const char *temporary_path)
{
  if (next->nameless && !next->replaces) {
    os_link_outcome linked = os_link_nameless(next->handle, next->final_path);
    if (linked != OS_LINK_NAME_OCCUPIED)
      return linked == OS_LINKED;
    next->replaces = 1; /* another run put a copy there meanwhile */
  }
  if (!may_replace(next->final_path))
    return 0;
  /* Where case is not told apart, what the move would replace may have
   * become another photo's copy since the look-up. */
  if (name_found_is_another_photos(next->final_path))
    return 0;
  if (next->nameless && !link_at_temporary_name(next, temporary_path))
    return 0;
  if (!os_move(temporary_path, next->final_path))
    return 0;
  next->has_temporary = 0;
  return 1;
}

/* Gives batch b's next waiting copy its final name; 0, with "can't write
 * PATH" and the temporary name gone, when that is refused, or when the
 * name is the one the copy before it has just been given under another
 * letter case: the copy was reported done, so its loss is reported too,
 * and what was at the name stays.  With interrupts held off. */
static int move_next_copy(copy_batch *b)
{
  kept_copy *next = &b->copies[b->settled];
  char temporary_path[MAX_PATH];
  compose_temporary_path(temporary_path, next->final_path, next->temporary_form);
  int given_before =
      b->settled > 0 && given_just_before(b->copies[b->settled - 1].final_path, next->final_path);
  int in_place = !given_before && give_final_name(next, temporary_path);
  next->in_place = (unsigned char)in_place;
  unsynced.folder = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  b->settled = b->settled + 1; /* settled before it is named, so named once */
  if (!in_place) {
    report_copy("can't write ", next->final_path);
    remove_temporary_name(next);
  }
  return in_place;
}

/* The steps of a commit, which the walk and the interrupt road share:
 * the wait for the batch's data, what it found, each copy's name, and the
 * names made to last.  The walk holds interrupts off around each step but
 * the waits, so that Ctrl+C never waits for a slow device; the interrupt
 * road takes them as they are. */

/* After batch b's wait: a failed one drops the batch, and leaves the
 * names the batch before took in doubt; a good one made those last.  1
 * when it went well. */
static int take_what_the_wait_found(copy_batch *b, int synced)
{
  if (!synced)
    drop_waiting_copies(b);
  /* Only a wait for the whole file system (batches) covers the names;
   * where each copy is forced alone, only forcing the folder does. */
  if (run.plan->wait_covers_names) {
    if (!synced)
      report_unsynced_names();
    forget_unsynced_names();
  }
  return synced;
}

/* Forces the output folder when now (or after each batch, where the
 * plan wants it); otherwise batch b's names wait for the next batch's
 * wait.  1 unless forcing failed, and said so for each name in doubt. */
static int make_names_durable(copy_batch *b, int now)
{
  if (!unsynced.folder)
    return 1;
  /* The names wait for the next wait that covers them, as long as there
   * is room to name each of them should it fail. */
  if (!now && !run.plan->folder_each_batch && unsynced.count + b->count <= BATCH_COPIES &&
      unsynced.used + b->names_used <= BATCH_NAME_BYTES) {
    note_unsynced_names(b);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    b->names_passed_on = 1;
    return 1;
  }
  int forced = flush_done(os_make_folder_durable());
  if (!forced) {
    /* The copies have their names, whole, but the names may not last. */
    for (int i = 0; i < b->count; i++)
      if (b->copies[i].in_place)
        report_copy("can't write ", b->copies[i].final_path);
    report_unsynced_names();
  }
  b->names_passed_on = 1; /* forced, or named as in doubt just now */
  unsynced.folder = 0;
  forget_unsynced_names();
  return forced;
}

/* The interrupt road's commit: the walk ends the process soon after it.
 * A further interrupt ends it as soon as the names are given and the
 * folder is forced.  A batch whose wait is behind the walk is waited for
 * first (the system reports a failed write once, to that wait), and takes
 * its names; then the batch being filled, with a wait of its own. */
static void commit_on_interrupt_road(void)
{
  copy_batch *behind = batches.behind;
  if (behind != NULL) {
    os_wait_for_wait_behind();
    int synced = finish_waits_behind();
    if (!batches.wait.taken)
      take_what_the_wait_found(behind, synced);
    while (behind->settled < behind->count)
      move_next_copy(behind);
    if (!behind->names_passed_on)
      make_names_durable(behind, 0);
  }
  copy_batch *b = filling_batch();
  if (b->count > b->settled)
    take_what_the_wait_found(b, sync_waiting_copies(b, 0) == WAIT_OVER_DONE);
  while (b->settled < b->count)
    move_next_copy(b);
  make_names_durable(b, 1);
  run.road_names_settled = 1;
}

/* Closes batch b's copies (each is at its name, or gone) and empties its
 * record.  0 when the interrupt road has taken the records meanwhile. */
static int close_batch(copy_batch *b)
{
  if (!hold_interrupts())
    return 0;
  for (int i = 0; i < b->count; i++)
    os_close_copy(b->copies[i].stream, b->copies[i].handle);
  empty_batch(b);
  if (batches.behind == b)
    batches.behind = NULL; /* settled: the road has nothing of it left to do */
  release_interrupts();
  return 1;
}

/* Gives batch b's waiting copies their names once its wait is over
 * (synced: it went well; no wait was made where none waits), and makes
 * the names last now, or passes them on to the next wait; then closes the
 * batch.  1 when every copy has its
 * name; *road_taken when the interrupt road has taken the records. */
static int settle_batch(copy_batch *b, int synced, int names_now, int *road_taken)
{
  *road_taken = 1;
  if (!hold_interrupts())
    return 1;
  run.walk_waiting = 0;
  int all_in_place = b->count > b->settled ? take_what_the_wait_found(b, synced) : 1;
  if (b == batches.behind)
    batches.wait.taken = 1; /* the road is not to take it again */
  release_interrupts();
  while (b->settled < b->count) {
    if (!hold_interrupts())
      return 1;
    if (!move_next_copy(b))
      all_in_place = 0;
    release_interrupts();
  }
  if (!make_names_durable(b, names_now || !all_in_place || run.interrupted_while_waiting))
    all_in_place = 0;
  *road_taken = !close_batch(b);
  return all_in_place;
}

/* Waits for the batch whose wait is behind the walk, if there is one,
 * and settles it (an interrupt meanwhile is left to the walk, as in a
 * commit's wait); its names wait for the next wait.  1 when every copy
 * has its name; *road_taken as settle_batch says. */
static int settle_batch_behind(int *road_taken)
{
  copy_batch *behind = batches.behind;
  *road_taken = behind != NULL && !begin_walk_wait();
  if (behind == NULL || *road_taken)
    return 1;
  os_wait_for_wait_behind();
  int synced = finish_waits_behind();
  return settle_batch(behind, synced, 0, road_taken);
}

/* The walk's commit; run_ends when no copy follows it before the run
 * ends.  1 when every copy has its name.  A commit that fails ends the
 * run, so its names are forced at once.  When an interrupt came during the
 * wait, which it left to the walk, the road is done once the commit is:
 * the walk goes on to its safe point (the copy just kept is reported done
 * first).  Once the road has taken the records, nothing is left to do
 * here. */
static int commit(int run_ends)
{
  int road_taken = 0;
  int all_in_place = settle_batch_behind(&road_taken);
  if (road_taken)
    return all_in_place;
  copy_batch *b = filling_batch();
  int synced = 1;
  if (b->count > b->settled) {
    run.batch_ended = 1;
    if (!begin_walk_wait())
      return 1;
    synced = sync_waiting_copies(b, 0) == WAIT_OVER_DONE;
  }
  if (!settle_batch(b, synced, run_ends || !all_in_place, &road_taken) || !all_in_place)
    all_in_place = 0;
  if (!road_taken)
    end_road_left_to_walk();
  return all_in_place;
}

/* A batch is full mid-walk.  Where waits go behind the walk, the batch
 * before (if its wait is still behind) is settled, and this batch's wait
 * starts behind the walk in its place, the walk writing the next batch in
 * the other record; elsewhere, and after an interrupt, the commit.  1
 * unless copies were lost: the run then ends once the copy just kept is
 * reported done. */
static int end_batch(void)
{
  run.batch_ended = 1;
  if (run.copies_lost)
    return 1; /* the run ends after this copy, and commits this batch */
  if (!waits_go_behind(run.plan, &run.waits, run.others_seen) || run.interrupted_while_waiting)
    return commit(0);
  int road_taken = 0;
  if (!settle_batch_behind(&road_taken)) {
    run.copies_lost = 1; /* the walk ends the run after this copy */
    return 1;
  }
  if (road_taken)
    return 1;
  if (run.interrupted_while_waiting)
    return commit(0);
  copy_batch *b = filling_batch();
  if (!begin_walk_wait())
    return 1;
  batch_wait way = sync_waiting_copies(b, 1);
  if (batches.behind == b) {
    /* Its wait goes on behind the walk: copies join the other record. */
    if (!hold_interrupts())
      return 1;
    run.walk_waiting = 0;
    batches.filling = batches.filling == 0 ? 1 : 0;
    release_interrupts();
    if (run.interrupted_while_waiting)
      return commit(0);
    return 1;
  }
  int all_in_place = settle_batch(b, way == WAIT_OVER_DONE, 0, &road_taken);
  if (!road_taken)
    end_road_left_to_walk();
  return all_in_place;
}

int commit_copies(void)
{
  return commit(1);
}

int make_room_for_files(void)
{
  if ((filling_batch()->count == 0 && batches.behind == NULL) || run.copies_lost)
    return 0;
  if (!commit(0)) {
    run.copies_lost = 1; /* the caller's opening fails, and the run ends */
    return 0;
  }
  return 1;
}

int copies_were_lost(void)
{
  return run.copies_lost;
}

/* The copies of batch b in doubt: not yet at their names, or at names
 * not yet passed on to a wait. */
static void report_batch_in_doubt(const copy_batch *b)
{
  int whole = b->count, moved = b->settled;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (int i = 0; i < whole; i++)
    if (i >= moved || (b->copies[i].in_place && !b->names_passed_on))
      report_copy_alone("can't write ", b->copies[i].final_path);
}

void report_copies_in_doubt(void)
{
  /* A name may be in the middle of its change: the records still say
   * where each copy stands, and a copy that took its name or not is in
   * doubt either way until the folder is forced. */
  if (run.road_names_settled)
    return; /* durable, or named already */
  const copy_batch *behind = batches.behind;
  if (behind != NULL && behind != filling_batch())
    report_batch_in_doubt(behind);
  report_batch_in_doubt(filling_batch());
  const char *name = unsynced.names;
  for (int i = 0; i < unsynced.count; i++, name += strlen(name) + 1)
    report_copy_alone("can't write ", name);
}

int end_copies_on_interrupt(void)
{
  enter_interrupt_road();
  if (run.walk_waiting) {
    run.interrupted_while_waiting = 1;
    leave_interrupt_road();
    return 0;
  }
  if (writing.open) {
    remove_temporary_name(&writing.copy);
    writing.open = 0;
  }
  commit_on_interrupt_road();
  return 1;
}
