/*
 * temporary_copy_system.h: the calls each platform's temporary_copy_*.cpp
 * gives temporary_copy.cpp, which holds the procedure the same way on
 * every platform.  Nothing here is called by anything else.
 */
#ifndef REJPEG_TEMPORARY_COPY_SYSTEM_H
#define REJPEG_TEMPORARY_COPY_SYSTEM_H

#include <stdint.h>
#include <stdio.h>

#include "copy_dates.h"
#include "windows_calls.h"

/* How copies into the output folder are made and become durable. */
struct copy_durability {
  int batch_room;      /* copies a batch may hold open at once; 1: each is
                          forced alone, where one wait for the whole file
                          system cannot be trusted */
  int sync_each_batch; /* the folder is forced after each batch's moves,
                          not only once, at the end of the run */
  int nameless;        /* copies may be written to files without a name,
                          where one made and given a name at the start
                          shows that the file system and /proc let them */
};

/* Opens what the commits of copies into output_folder need and tells how
 * they are made there. */
copy_durability prepare_output_folder(const char *output_folder);

/* Whether the output folder opened by prepare_output_folder is the folder
 * photo_folder names, by their numbers: the device and inode (on Windows
 * the volume serial and file index). */
enum folder_identity {
  SAME_FOLDER,  /* the same numbers, which say so for certain */
  OTHER_FOLDER, /* the same device, another folder, for certain; or no
                   folder to copy into (outfile could not be opened as
                   one), so that no copy can go there */
  LIKELY_SAME,  /* the same numbers, which may be a guess (Wine gives
                   every Unix file system under a drive one serial): a
                   probe decides, and where it cannot, the run stops */
  LIKELY_OTHER  /* other numbers, which a view of the same folder with
                   numbers of its own (a FUSE mount of it, a network
                   share) also has, or the photo folder's cannot be read:
                   a probe decides */
};
folder_identity output_folder_identity(const char *photo_folder);

/* A number no other running process has: its process number. */
unsigned long process_number(void);

/* Makes the file name in the output folder (never through anything at
 * that name), looks whether photo_folder shows it (photo_folder ends with
 * its separator), and removes it. */
enum probe_outcome {
  PROBE_SEEN,          /* it was there */
  PROBE_NOT_SEEN,      /* it was not, for certain */
  PROBE_NAME_TAKEN,    /* something is at the name already */
  PROBE_NOT_MADE,      /* it could not be made */
  PROBE_TOO_LONG,      /* a path of it would be too long */
  PROBE_NOT_LOOKED_FOR /* it was made, but the look for it failed */
};
probe_outcome probe_shows_in(const char *name, const char *photo_folder);

/* What is at a copy's final name, looked up once when the copy is
 * created.  Nothing is ever written through that name: a link there (to
 * the photo itself, too) or another name of a file (a hard link) is
 * replaced itself by the move, and what it leads to stays. */
enum name_state {
  NAME_FREE,   /* nothing */
  NAME_TAKEN,  /* an earlier copy or a link, which the copy replaces */
  NAME_REFUSED /* what may not be replaced: a folder (on Windows a link to
                  one too, which no move replaces), a file made read-only */
};
name_state look_up_final_name(const char *final_path);

/* Where the output folder does not tell letter case apart (on Windows; on
 * Linux a folder that folds case, and nowhere else): 1 when the entry
 * found at final_path is named otherwise than final_path's own name, and
 * that name is a photo's of photo_folder (which ends in its separator):
 * the move would replace another photo's copy.  Usable from the interrupt
 * road. */
int name_found_is_another_photos(const char *final_path, const char *photo_folder);

/* 1 when what is at path is nothing a run of the program makes (a folder,
 * a link, a FIFO, a device): a temporary name taken so is passed over. */
int foreign_entry_at(const char *path);

/* 1 when what is at final_path may still be replaced (checked again at
 * the commit: it may have been made read-only since). */
int may_replace(const char *final_path);

/* Creates a file without a name in the output folder, for binary writing;
 * NULL where the file system cannot (the named road is taken then).
 * *handle is the system's own handle of it. */
FILE *create_nameless(intptr_t *handle);

/* Creates path for writing, never through a name or a link already there,
 * and holds it so that no other run takes it for a leftover; NULL when it
 * cannot, with *name_taken 1 when something is at the name. */
FILE *create_exclusively(const char *path, int *name_taken, intptr_t *handle);

/* Holds a file without a name as create_exclusively holds a named one,
 * before it is given a temporary name; 1 when held. */
int hold_nameless(intptr_t handle);

/* What giving a file without a name a name did. */
enum link_outcome { LINKED, LINK_NAME_TAKEN, LINK_FAILED };
link_outcome link_nameless(intptr_t handle, const char *path);

/* Removes the leftover at path when no running process holds it and it is
 * what its name says (a regular file, or a link, removed itself); 0 when
 * it is in use or cannot be removed. */
int remove_leftover(const char *path);

/* Writes the copy's buffered data out to the system and starts it on its
 * way to the device, then gives it the dates; 0 when the data could not
 * be written. */
int write_out_copy(FILE *copy, intptr_t handle, const copy_dates *dates);

/* The stream of a copy that has joined its batch is no longer needed:
 * what it holds is let go, the file itself stays open (on Windows the
 * stream owns it, and stays). */
FILE *let_go_of_stream(FILE *copy);

/* Closes the copy: its stream if it still has one, and the file. */
void close_copy(FILE *copy, intptr_t handle);

/* Waits until the data of one copy is on the device; 1 when it is. */
int sync_one_copy(intptr_t copy);

/* Waits until the data of every copy written out since the last wait
 * (copies[0..n), the newest last, of bytes in all) is on the device; 1
 * when it is.  On Linux it also makes the names earlier batches took
 * last. */
int sync_batch(const intptr_t *copies, int n, long bytes);

/* Waits until the output folder's entries (the names) are on the device;
 * 1 when they are. */
int sync_output_folder(void);

/* Moves path over final_path in one step (a link there is replaced
 * itself); 1 when moved. */
int move_over(const char *path, const char *final_path);

/* Removes the name path; 1 when removed. */
int remove_name(const char *path);

/* Writes "what path" and a line end on standard error; usable from the
 * interrupt road. */
void report_copy(const char *what, const char *path);

#endif /* REJPEG_TEMPORARY_COPY_SYSTEM_H */
