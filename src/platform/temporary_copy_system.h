/*
 * temporary_copy_system.h: the calls each platform's temporary_copy_*.cpp
 * gives temporary_copy.cpp, which holds the procedure the same way on
 * every platform.  Nothing here is called by anything else.
 */
#ifndef REJPEG_TEMPORARY_COPY_SYSTEM_H
#define REJPEG_TEMPORARY_COPY_SYSTEM_H

#include <stdint.h>
#include <stdio.h>

#include "dir_api.h"

/* From hold_interrupts to release_interrupts the interrupt road waits, so
 * that the module's records and the file system never disagree when it
 * runs. */
void hold_interrupts(void);
void release_interrupts(void);

/* The interrupt road begins: from here on the walk never touches the
 * records again (on Linux the handler runs in its place already; on
 * Windows the lock is taken for good).  leave_interrupt_road gives it back
 * when the road leaves the commit to the walk. */
void enter_interrupt_road(void);
void leave_interrupt_road(void);

/* How copies into the output folder become durable. */
struct copy_durability {
  int batch_capacity;  /* copies a batch may hold; 1: each is forced alone */
  int sync_each_batch; /* the folder is forced after each batch's moves,
                          not only after the last one */
};

/* Opens what the commits of copies into output_folder need, and tells how
 * many copies a batch may hold: 1 where one wait for the whole file system
 * cannot be trusted, or where the open-file limit leaves no room. */
copy_durability prepare_output_folder(const char *output_folder);

/* The system's own handle of an open copy (a descriptor, a HANDLE),
 * usable from the interrupt road. */
intptr_t system_handle_of(FILE *copy);

/* Creates path for writing, never through a name or a link already there,
 * and holds it so that no other run takes it for a leftover; NULL when it
 * cannot, with *name_taken 1 when something is at the name. */
FILE *create_exclusively(const char *path, int *name_taken);

/* Removes the leftover at path when no running process holds it and it is
 * what its name says (a regular file, or a link, removed itself); 0 when
 * it is in use or cannot be removed. */
int remove_leftover(const char *path);

/* 1 when the file at final_path may be replaced (an earlier copy made
 * read-only stays, as it did when copies were written in place). */
int may_replace(const char *final_path);

/* Writes the copy's buffered data out to the system and starts it on its
 * way to the device; 0 when that fails. */
int write_out_copy(FILE *copy);

/* Waits until the data of one copy is on the device; 1 when it is. */
int sync_one_copy(intptr_t copy);

/* Waits until the data of every copy written out since the last wait is
 * on the device, last being the newest of them; 1 when it is. */
int sync_batch(intptr_t last);

/* Waits until the output folder's entries (the moves) are on the device;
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
