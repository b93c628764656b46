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
  unsigned char nameless;       /* a file without a name */
  unsigned char temporary_form; /* which temporary name it has or will take */
  unsigned char replaces;       /* something was at the final name */
  unsigned char has_temporary;  /* holds its temporary name */
  unsigned char in_place;       /* has its final name */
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

/* The photo folder, with its separator: whose photos' names a copy's name
 * may meet where letter case is not told apart. */
static char photo_folder[MAX_PATH];

/* The last create_temporary_copy refused that photo alone, and the walk
 * goes on. */
static int refused_alone = 0;

/* While the walk waits for the device, only the walk can know what the wait
 * found (the system reports a failed write once): an interrupt then leaves
 * the commit to the walk, which ends the process right after it. */
static volatile sig_atomic_t walk_waiting = 0;
static volatile sig_atomic_t interrupted_while_waiting = 0;

static copy_durability durability = {1, 1, 0};
static int copies_lost = 0; /* a commit failed: the run ends */
static int batch_capacity = 1;

static int commit(int last_one);

/* A temporary name taken by what no run of the program makes (a folder,
 * a link, a FIFO) is passed over for the next of these forms. */
#define TEMPORARY_FORMS 10

/* The temporary name of final_path in its form, into buffer of MAX_PATH
 * bytes: its last four bytes (".jpg") changed to the suffix, as long as
 * the final path; in form N from 1 on, to "~N" and the suffix, two bytes
 * longer.  0 when that does not fit. */
static int compose_temporary_path(char *buffer, const char *final_path, int form)
{
  size_t length = strlen(final_path);
  size_t keep = length >= 4 ? length - 4 : 0;
  size_t mark = form > 0 ? 2 : 0;
  if (keep + mark + sizeof(temporary_suffix) > MAX_PATH)
    return 0;
  memcpy(buffer, final_path, keep);
  if (form > 0) {
    buffer[keep] = '~';
    buffer[keep + 1] = (char)('0' + form);
  }
  memcpy(buffer + keep + mark, temporary_suffix, sizeof(temporary_suffix));
  return 1;
}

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
  unsigned long number = process_number() % (36UL * 36 * 36 * 36);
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
  memcpy(buffer + at, temporary_suffix, sizeof(temporary_suffix));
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
  link_outcome linked = LINK_NAME_TAKEN;
  size_t n = strlen(output_folder);
  for (int attempt = 0; attempt < PROBE_ATTEMPTS && linked == LINK_NAME_TAKEN; attempt++) {
    char name[PROBE_NAME_SIZE], path[MAX_PATH];
    compose_probe_name(name, attempt);
    if (n + strlen(name) >= MAX_PATH) {
      linked = LINK_FAILED;
      break;
    }
    memcpy(path, output_folder, n);
    memcpy(path + n, name, strlen(name) + 1);
    if (!hold_interrupts()) { /* an interrupt has ended the run meanwhile */
      close_copy(trial, handle);
      end_interrupted_process();
    }
    /* the name is gone again before an interrupt ends the run */
    linked = link_nameless(handle, path);
    if (linked == LINKED)
      remove_name(path);
    release_interrupts();
  }
  close_copy(trial, handle);
  return linked == LINKED;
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

void settle_copy_road(const char *output_folder)
{
  if (durability.nameless && !nameless_copies_work(output_folder))
    durability.nameless = 0;
}

output_folder_answer examine_output_folder(const char *photo_folder)
{
  folder_identity identity = output_folder_identity(photo_folder);
  if (identity == SAME_FOLDER || identity == OTHER_FOLDER)
    /* a plain subfolder costs no probe */
    return identity == SAME_FOLDER ? THE_PHOTO_FOLDER : ANOTHER_FOLDER;
  /* Where the probe cannot tell, neither can the numbers: the run never
   * goes on in doubt. */
  for (int attempt = 0; attempt < PROBE_ATTEMPTS; attempt++) {
    char probe[PROBE_NAME_SIZE];
    compose_probe_name(probe, attempt);
    if (!hold_interrupts()) /* an interrupt has ended the run meanwhile */
      end_interrupted_process();
    /* the probe is gone again before an interrupt ends the run */
    probe_outcome outcome = probe_shows_in(probe, photo_folder);
    release_interrupts();
    switch (outcome) {
    case PROBE_SEEN: return THE_PHOTO_FOLDER;
    case PROBE_NOT_SEEN: return ANOTHER_FOLDER;
    case PROBE_NAME_TAKEN: break;
    case PROBE_NOT_MADE: return DOUBT_PROBE_NOT_MADE;
    case PROBE_TOO_LONG: return DOUBT_PROBE_TOO_LONG;
    case PROBE_NOT_LOOKED_FOR: return DOUBT_PROBE_NOT_LOOKED_FOR;
    }
  }
  return DOUBT_PROBE_NOT_MADE;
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

/* What finding a temporary name did. */
enum form_search { FORM_FOUND, FORM_HELD, FORM_NONE_LEFT };

/* The file of a copy, on the road the folder allows; nameless says which,
 * *form which temporary name it took.  A name taken by what no run makes
 * is passed over; *search says whether none was left. */
static FILE *create_file(const char *final_path, intptr_t *handle, int *nameless, int *form,
                         form_search *search)
{
  *nameless = durability.nameless;
  *search = FORM_FOUND;
  if (*nameless)
    return create_nameless(handle);
  char path[MAX_PATH];
  for (*form = 0; *form < TEMPORARY_FORMS && compose_temporary_path(path, final_path, *form);
       *form = *form + 1) {
    FILE *copy = create_named(path, handle);
    if (copy != NULL || !foreign_entry_at(path)) {
      *search = copy != NULL ? FORM_FOUND : FORM_HELD;
      return copy;
    }
  }
  *search = FORM_NONE_LEFT;
  return NULL;
}

/* A copy without a name that replaces an earlier one takes its temporary
 * name at the commit, for a moment: whatever is there (a leftover of a
 * killed run, a link, another run's copy) is dealt with now, before the
 * photo is encoded, as on the named road; what no run makes is passed
 * over.  *form is the name that is free. */
static form_search find_free_temporary_name(const char *final_path, int *form)
{
  char path[MAX_PATH];
  for (*form = 0; *form < TEMPORARY_FORMS && compose_temporary_path(path, final_path, *form);
       *form = *form + 1) {
    if (look_up_final_name(path) == NAME_FREE ||
        (remove_leftover(path) && look_up_final_name(path) == NAME_FREE))
      return FORM_FOUND;
    if (!foreign_entry_at(path))
      return FORM_HELD;
  }
  return FORM_NONE_LEFT;
}

/* Notes the folder of the photo at source_path, with its separator. */
static void note_photo_folder(const char *source_path)
{
  const char *name = strrchr(source_path, PATH_SEPARATOR[0]);
  size_t n = name == NULL ? 0 : (size_t)(name - source_path) + 1;
  if (n < MAX_PATH) {
    memcpy(photo_folder, source_path, n);
    photo_folder[n] = '\0';
  }
}

FILE *create_temporary_copy(const char *final_path, const char *source_path)
{
  end_if_interrupted(); /* every copy of the batch has been reported done */
  refused_alone = 0;
  if (strlen(final_path) >= MAX_PATH || strlen(final_path) < 4)
    return NULL;
  note_photo_folder(source_path);
  name_state state = look_up_final_name(final_path);
  if (state == NAME_REFUSED)
    return NULL;
  /* Where case is not told apart, the name may be another photo's copy's
   * (A.jpg meeting a.jpg's): that photo alone goes without a copy.  An
   * earlier copy of the same photo under another case (a renamed photo)
   * is replaced. */
  if (state == NAME_TAKEN && name_found_is_another_photos(final_path, photo_folder)) {
    refused_alone = 1;
    return NULL;
  }
  int form = 0;
  form_search search = FORM_FOUND;
  if (durability.nameless && state == NAME_TAKEN) {
    search = find_free_temporary_name(final_path, &form);
    refused_alone = search == FORM_NONE_LEFT;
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
    int room_made = give_back_open_files();
    if (!hold_interrupts())
      end_interrupted_process();
    if (room_made)
      copy = create_file(final_path, &handle, &nameless, &form, &search);
  }
  refused_alone = copy == NULL && search == FORM_NONE_LEFT;
  if (copy != NULL) {
    writing_copy.stream = copy;
    writing_copy.handle = handle;
    memcpy(writing_copy.final_path, final_path, strlen(final_path) + 1);
    writing_copy.nameless = (unsigned char)nameless;
    writing_copy.temporary_form = (unsigned char)form;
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

int copy_refused_alone(void)
{
  return refused_alone;
}

/* Removes the temporary name of a copy, when it holds one: the name is
 * this run's file.  With interrupts held off, or on the interrupt road. */
static void remove_temporary_name(kept_copy *copy)
{
  if (copy->has_temporary) {
    char path[MAX_PATH];
    compose_temporary_path(path, copy->final_path, copy->temporary_form);
    remove_name(path);
    copy->has_temporary = 0;
  }
}

void discard_temporary_copy(FILE *copy)
{
  if (!hold_interrupts())
    end_interrupted_process();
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
  end_if_interrupted(); /* the road has removed this copy */
  int written = write_out_copy(copy, writing_copy.handle, dates);
  /* On Windows the interrupt road may have taken the copy meanwhile, on its
   * own thread: then the process ends here. */
  if (!hold_interrupts())
    end_interrupted_process();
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
  /* Where case is not told apart, what the move would replace may have
   * become another photo's copy since the look-up. */
  if (name_found_is_another_photos(next->final_path, photo_folder))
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
  compose_temporary_path(temporary_path, next->final_path, next->temporary_form);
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

/* The interrupt road's commit: the walk ends the process soon after it.
 * A further interrupt ends it as soon as the names are taken, before the
 * folder is forced. */
static void commit_on_interrupt_road(void)
{
  if (count > moved)
    take_what_the_wait_found(sync_waiting_copies());
  while (moved < count)
    move_next_copy();
  interrupt_names_taken();
  make_names_last(1);
}

/* The walk's commit; last_one when no copy follows it before the run
 * ends.  1 when every copy has its name.  A commit that fails ends the
 * run, so its names are forced at once.  When an interrupt came during the
 * wait, which it left to the walk, the road is done once the commit is:
 * the walk goes on to its safe point (the copy just kept is reported done
 * first).  Once the road has taken the records, nothing is left to do
 * here. */
static int commit(int last_one)
{
  int all_in_place = 1;
  if (count > moved) {
    if (!hold_interrupts())
      return 1;
    walk_waiting = 1;
    release_interrupts();
    int synced = sync_waiting_copies();
    if (!hold_interrupts())
      return 1;
    walk_waiting = 0;
    all_in_place = take_what_the_wait_found(synced);
    release_interrupts();
    while (moved < count) {
      if (!hold_interrupts())
        return 1;
      if (!move_next_copy())
        all_in_place = 0;
      release_interrupts();
    }
  }
  if (interrupted_while_waiting)
    interrupt_names_taken();
  if (!make_names_last(last_one || !all_in_place || interrupted_while_waiting))
    all_in_place = 0;
  if (!hold_interrupts())
    return all_in_place;
  for (int i = 0; i < count; i++)
    close_copy(copies[i].stream, copies[i].handle); /* each is at its name, or gone */
  count = 0;
  moved = 0;
  batch_bytes = 0;
  release_interrupts();
  if (interrupted_while_waiting)
    interrupt_road_done();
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
      remove_leftover(path);
    }
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}
