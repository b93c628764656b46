/*
 * temporary_copy.h: how a copy reaches its final name only when it is
 * whole, and on the disk.
 *
 * A copy is written under a temporary name next to its final one and held
 * there (no other run takes it for a leftover) while the walk goes on.
 * Copies are committed in batches: the batch's data is forced to the disk
 * with one wait for the device, then each copy is moved over its final
 * name in one step, in the order of the walk, and the folder itself is
 * forced to the disk so that the moves last.  The final name therefore
 * always holds an earlier whole copy or the new whole one.  Where one wait
 * for the whole file system cannot be trusted, a batch is one copy, forced
 * on its own.
 *
 * temporary_copy.cpp holds the procedure; each platform gives its calls
 * through temporary_copy_system.h (posix/temporary_copy_posix.cpp,
 * win32/temporary_copy_win32.cpp).
 */
#ifndef REJPEG_TEMPORARY_COPY_H
#define REJPEG_TEMPORARY_COPY_H

#include <stdio.h>

/* The temporary name of the copy of name in output_folder (which ends in
 * its separator), into buffer of MAX_PATH bytes: the same length as the
 * copy's path, so that it fits wherever that does, with the last four
 * bytes of name (".jpg") changed to a suffix no search for photos
 * matches.  0 when it does not fit. */
int compose_temporary_path(char *buffer, const char *output_folder, const char *name);

/* Before the first copy into output_folder (which ends in its separator):
 * how copies there are made durable, and how many a batch may hold. */
void begin_copies(const char *output_folder);

/* Creates the temporary file at path for the copy that will be
 * final_path, for binary writing: exclusively, never through a name or a
 * link that is already there.  A leftover temporary file at path that no
 * running process holds (a run that was killed outright) is removed first;
 * one that another run is writing is left alone.  NULL when the file
 * cannot be created, or when what is at final_path may not be replaced (a
 * folder, an earlier copy made read-only): nothing is encoded for it.  Until the copy is
 * kept or discarded, an interrupt removes the file before the process
 * ends. */
FILE *create_temporary_copy(const char *path, const char *final_path);

/* What keep_temporary_copy did with a whole copy. */
enum copy_outcome {
  COPY_KEPT,         /* in the batch, or committed with it */
  COPY_NOT_WRITTEN,  /* its data could not be written: the caller says so,
                        then discards it */
  COPY_COMMIT_FAILED /* a commit failed, and said so for each copy */
};

/* Takes a whole copy into the batch; when that fills the batch, commits
 * it. */
enum copy_outcome keep_temporary_copy(FILE *copy);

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
 * back: for a file that could not be opened for want of descriptors.  1
 * when it did, and the opening may be tried once more; 0 when the batch
 * was empty.  When a copy cannot take its name the run ends there, as on
 * any failed write. */
int give_back_open_files(void);

/* Removes every leftover temporary file in output_folder that no running
 * process holds: what runs killed outright left. */
void remove_abandoned_copies(const char *output_folder);

/* The interrupt road (a signal handler, or the Windows console's handler
 * thread): removes the copy being written and commits the batch, without
 * the standard library's streams; 1 when done, and the caller ends the
 * process.  0 when the walk is waiting for the device: only it knows what
 * the wait found, so it finishes the commit and then ends the process with
 * end_interrupted_process.  The caller lets a further interrupt end the
 * process at once meanwhile (process_*.cpp). */
int end_copies_on_interrupt(void);

/* Ends the process as the interrupt that end_copies_on_interrupt left to
 * the walk ends it (process_*.cpp). */
[[noreturn]] void end_interrupted_process(void);

#endif /* REJPEG_TEMPORARY_COPY_H */
