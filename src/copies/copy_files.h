/*
 * copy_files.h: the files and names of copies, decided once for every
 * system above the seam (copy_os.h): the temporary names, what may be
 * replaced, how a temporary file is made and held, how a leftover is
 * told from a file in use and removed.  For the copies' own files alone.
 */
#ifndef REJPEG_COPY_FILES_H
#define REJPEG_COPY_FILES_H

#include <stdint.h>
#include <stdio.h>

/* What a temporary name ends in.  It never ends in .jpg, so no search of
 * the program's ever takes one for a photo. */
extern const char temporary_suffix[];

/* A temporary name occupied by what no run of the program makes (a folder,
 * a link, a FIFO) is passed over for the next of these forms. */
#define TEMPORARY_FORMS 10

/* The temporary name of final_path in its form, into buffer of MAX_PATH
 * bytes: its four bytes at the end (".jpg") changed to the suffix, as long
 * as the final path; in form N from 1 on, to "~N" and the suffix, two
 * bytes longer.  0 when that does not fit. */
int compose_temporary_path(char *buffer, const char *final_path, int form);

/* 1 when name ends in the temporary suffix, letter case aside. */
int is_temporary_name(const char *name);

/* What is at a copy's final name.  Nothing is ever written through that
 * name: a link there (to the photo itself, too) or another name of a file
 * (a hard link) is replaced itself by the move, and what it leads to
 * stays. */
enum name_state {
  NAME_FREE,     /* nothing */
  NAME_OCCUPIED, /* an earlier copy, a link, anything but a folder: the copy
                  replaces the entry itself */
  NAME_REFUSED   /* what may not be replaced: a folder (on Windows a link to
                  one too, which no move replaces), a file this process may
                  not write (made read-only), a name that cannot be
                  examined */
};
name_state look_up_final_name(const char *final_path);

/* 1 when what is at final_path may still be replaced (checked again at
 * the commit: it may have been made read-only since). */
int may_replace(const char *final_path);

/* Creates path for writing, never through a name or a link already there,
 * and holds it so that no other run takes it for a leftover; NULL when it
 * cannot, with *occupied 1 when something is at the name. */
FILE *create_held(const char *path, intptr_t *handle, int *occupied);

/* A file without a name in the output folder, for writing; NULL where the
 * file system cannot make one. */
FILE *create_nameless(intptr_t *handle);

/* Removes the leftover at path when no running process holds it and it is
 * what its name says (a regular file, or a link, removed itself); 0 when
 * it is in use or cannot be removed. */
int remove_leftover(const char *path);

/* 1 when a and b might name one entry where letter case is not told
 * apart: as long, and alike but for the case of ASCII letters and bytes
 * beyond ASCII, whose folding only the system knows. */
int alike_but_for_case(const char *a, const char *b);

#endif /* REJPEG_COPY_FILES_H */
