/*
 * temporary_copy.h: how a copy reaches its final name only when it is
 * whole, and on the disk.
 *
 * A copy is written to a file without a name where the file system can
 * make one, and elsewhere under a temporary name next to its final one,
 * held there (no other run takes it for a leftover) while the walk goes
 * on.  Copies are committed in batches: the batch's data is forced to the
 * disk with one wait for the device, then each copy takes its final name
 * in one step, in the order of the walk.  The final name therefore always
 * holds an earlier whole copy or the new whole one.  The next batch's wait
 * makes those names last too, and the folder itself is forced to the disk
 * before the run ends.  Where one wait for the whole file system cannot
 * be trusted, a batch is one copy, forced on its own.
 *
 * The procedure is the same on every system (src/copies/: the batch in
 * copy_batch.cpp, the files and names in copy_files.cpp, the output folder
 * in output_folder.cpp, output_folder.h); each system gives the calls it
 * makes through the seam of src/platform/include/copy_os.h.
 */
#ifndef REJPEG_TEMPORARY_COPY_H
#define REJPEG_TEMPORARY_COPY_H

#include <stdio.h>

#include "copy_dates.h"

/* Creates the file of the copy that will be final_path, made from the
 * photo at source_path, for binary writing.  Where the file system can, a
 * file without a name, which nothing else ever sees and which the file
 * system frees if the run is killed; elsewhere a temporary name next to
 * the final one (its last four bytes, ".jpg", changed to a suffix no
 * search for photos matches), created exclusively, never through a name
 * or a link that is already there, and held so that no other run takes it
 * for a leftover.  A leftover at that name that no running process holds
 * (a run that was killed outright) is removed first; one that another run
 * is writing is left alone; what no run makes (a folder, a link, a FIFO)
 * is passed over for another temporary name.  A link or another name of
 * a file at final_path is replaced itself, never what it leads to.  NULL
 * when the file cannot be created, or when what is at final_path may not
 * be replaced (a folder, an earlier copy made read-only): nothing is
 * encoded for it.  Until the copy is kept or discarded, an interrupt
 * removes the file before the process ends. */
FILE *create_temporary_copy(const char *final_path, const char *source_path);

/* 1 when the create_temporary_copy that has just given NULL refused that
 * photo alone, and the walk goes on: where letter case is not told apart
 * the entry at its final name is another photo's copy (A.jpg meeting
 * a.jpg's), or no temporary name of the program's could be had. */
int copy_refused_alone(void);

/* 1 when final_path is, on this file system, the very entry the copy kept
 * just before took under a name that differs only in letter case (Windows
 * and FAT do not tell case apart; the listing puts such names next to
 * each other): the copy would replace another photo's. */
int name_given_in_this_run(const char *final_path);

/* What keep_temporary_copy did with a whole copy. */
enum copy_outcome {
  COPY_KEPT,         /* in the batch, or committed with it */
  COPY_NOT_WRITTEN,  /* its data could not be written: the caller says so,
                        then discards it */
  COPY_COMMIT_FAILED /* a commit failed, and said so for each copy */
};

/* Takes a whole copy of size bytes into the batch, with its photo's
 * dates; when that fills the batch, commits it. */
enum copy_outcome keep_temporary_copy(FILE *copy, const copy_dates *dates, long size);

/* Removes the temporary file that was never kept, and closes it. */
void discard_temporary_copy(FILE *copy);

/* Commits the batch: every copy kept so far takes its final name, on the
 * disk.  A copy whose data the wait for the device finds unwritten, or
 * whose move is refused, gets "can't write PATH" and goes, its earlier
 * copy staying; the others take their names.  Called before the run ends
 * for any reason.  1 when every copy is in place; otherwise the run ends
 * as on any failed write. */
int commit_copies(void);

/* Commits the batch when it holds copies, which gives their open files
 * back: for a file that could not be opened or created for want of
 * descriptors (a photo: the walk asks; a copy: create_temporary_copy does
 * itself).  1 when it did, and the opening may be tried once more; 0 when
 * the batch was empty, or when a copy of it could not take its name (said
 * for each): then the opening fails, and the run ends as on any failed
 * write (see copies_were_lost). */
int make_room_for_files(void);

/* 1 once a commit has lost copies reported done (each named on standard
 * error): the walk ends the run, as on any failed write. */
int copies_were_lost(void);

/* The interrupt road (interrupts.h: a signal handler, the walk letting go
 * of interrupts, or the Windows console's handler thread): removes the
 * copy being written and commits the batch, without the standard
 * library's streams; 1 when done, and the walk ends the process at its
 * next safe point.  0 when the walk is waiting for the device: only it
 * knows what the wait found, so it finishes the commit and says when the
 * road is done.  Either way a further interrupt ends the process as soon
 * as the names are given and durable (interrupt_road_done).  main gives
 * it to prepare_interrupts. */
int end_copies_on_interrupt(void);

/* For a third interrupt, which ends the process before the road is done:
 * "can't write PATH" on standard error for each copy reported done whose
 * name is not known to be durable (the batch's, and the names waiting for
 * the next wait), with only what a signal handler may call.  main gives
 * it to prepare_interrupts. */
void report_copies_in_doubt(void);

#endif /* REJPEG_TEMPORARY_COPY_H */
