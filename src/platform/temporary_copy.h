/*
 * temporary_copy.h: how a copy reaches its final name only when it is
 * whole.  It is written under a temporary name next to the final one,
 * forced to the disk, and then moved over the final name in one step, so
 * that the final name always holds an earlier whole copy or the new whole
 * one.  temporary_copy.cpp composes the name; one source file per platform
 * defines the rest: posix/temporary_copy_posix.cpp and
 * win32/temporary_copy_win32.cpp.
 */
#ifndef REJPEG_TEMPORARY_COPY_H
#define REJPEG_TEMPORARY_COPY_H

#include <stdio.h>

/* What a temporary name ends in.  It never ends in .jpg, so no search of
 * the program's ever takes one for a photo. */
#define TEMPORARY_COPY_SUFFIX ".rj~"

/* The temporary name of the copy of name in output_folder (which ends in
 * its separator), into buffer of MAX_PATH bytes: the same length as the
 * copy's path, so that it fits wherever that does, with the last four
 * bytes of name (".jpg") changed to the suffix.  0 when it does not fit. */
int compose_temporary_path(char *buffer, const char *output_folder, const char *name);

/* Creates path for binary writing: exclusively, never through a name or a
 * link that is already there.  A leftover temporary file at path that no
 * running process holds (a run that was killed outright) is removed first;
 * one that another run is writing is left alone.  Until the copy is
 * replaced or discarded, an interrupt removes the file before the process
 * ends.  NULL when the file cannot be created. */
FILE *create_temporary_copy(const char *path);

/* Forces the stream's data to the disk; the file stays open.  0 when
 * that fails. */
int force_temporary_copy(FILE *copy);

/* Moves the temporary file over final_path in one step, replacing what is
 * there (a symbolic link itself, never what it leads to), and then closes
 * the stream.  The file is held open until it has its final name: a
 * closed temporary file looks abandoned to another run, which could remove
 * it and start its own under the same name, and the move would then put
 * that run's unfinished file in place.  An earlier copy this process may
 * not write is not replaced.  0 when the move fails; the temporary file is
 * then still there and the stream still open. */
int replace_with_temporary_copy(FILE *copy, const char *path, const char *final_path);

/* Removes the temporary file, still open for the same reason, and closes
 * the stream; 0 when the file cannot be removed (the stream is closed all
 * the same). */
int discard_temporary_copy(FILE *copy, const char *path);

/* Removes a leftover temporary file that no running process holds;
 * 0 when it is in use or cannot be removed. */
int remove_abandoned_copy(const char *path);

/* Removes the temporary file being written, if any.  Safe in a signal
 * handler (or the Windows console's handler thread): the interrupt road. */
void remove_pending_copy(void);

#endif /* REJPEG_TEMPORARY_COPY_H */
