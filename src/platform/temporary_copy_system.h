/*
 * temporary_copy_system.h: what each platform's temporary_copy_*.cpp
 * gives temporary_copy.cpp, which keeps the record of the pending file in
 * step with the file system the same way on every platform.
 */
#ifndef REJPEG_TEMPORARY_COPY_SYSTEM_H
#define REJPEG_TEMPORARY_COPY_SYSTEM_H

#include <signal.h>
#include <stdio.h>

#include "dir_api.h"

/* The file the interrupt road removes, and whether it is this run's. */
extern char pending_path[MAX_PATH];
extern volatile sig_atomic_t pending_copy;

/* From hold_interrupts to release_interrupts the interrupt road waits, so
 * that the record and the file system never disagree when it runs. */
void hold_interrupts(void);
void release_interrupts(void);

/* Creates path for writing, never through a name or a link already there,
 * and holds it so that no other run takes it for a leftover; NULL when it
 * cannot, with *name_taken 1 when something is at the name. */
FILE *create_exclusively(const char *path, int *name_taken);

/* 1 when the file at final_path may be replaced (an earlier copy made
 * read-only stays, as it did when copies were written in place). */
int may_replace(const char *final_path);

/* Moves path over final_path in one step (a link there is replaced
 * itself); 1 when moved. */
int move_over(const char *path, const char *final_path);

/* Removes the name path; 1 when removed. */
int remove_name(const char *path);

#endif /* REJPEG_TEMPORARY_COPY_SYSTEM_H */
