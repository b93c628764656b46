/*
 * platform.h: process-wide set-up and the picture block, apart from the
 * directory calls (dir_api.h).  One source file per platform defines these:
 * posix/process_posix.cpp and win32/process_win32.cpp.
 */
#ifndef REJPEG_PLATFORM_H
#define REJPEG_PLATFORM_H

#include <stddef.h>

/* 1 when the console texts should be written in UTF-8 rather than as their
 * code-page-936 bytes: on Linux, standard output is a terminal whose locale
 * uses UTF-8.  The Windows console shows code page 936 itself: always 0. */
int console_wants_utf8(void);

/* Writes an entry's name through entry_format (a printf format whose one
 * conversion is %s) in the encoding of the texts around it.  On Linux,
 * where the texts are code-page-936 bytes (files, pipes, a terminal that
 * is not UTF-8), a UTF-8 name is shown in code page 936 too, each
 * character that code page lacks and each byte that is not UTF-8 as '?',
 * as a Windows listing shows such names; in a GBK or GB18030 locale, and
 * on a UTF-8 terminal, names are shown as they are.  The Windows program's
 * names come in the code page of its texts already.  Only what is shown
 * changes: the files are opened and written under their own names. */
void print_entry_name(const char *entry_format, const char *name);

/* Sets the heap up for one large picture buffer after another, so that
 * later pictures reuse the pages earlier ones touched instead of mapping
 * (and faulting in) fresh ones.  Nothing to do on Windows. */
void prepare_picture_heap(void);

/* A block of at least size bytes for one picture's pixels; NULL when it
 * cannot be had.  On Linux the heap's (malloc).  On Windows the block the
 * last picture gave back when it is large enough: the runtime would map
 * every large block anew and unmap it on release, and each picture would
 * fault all its pages in again.  A larger picture's block is obtained only
 * once the kept one is given back, so the largest picture the address
 * space allows still fits. */
unsigned char *obtain_picture_block(size_t size);

/* Gives back a block of obtain_picture_block, which nothing reads
 * afterwards (NULL: nothing).  On Windows it is kept for the next
 * picture. */
void release_picture_block(unsigned char *block);

/* Gives back the block kept for a next picture, when the run ends. */
void release_kept_picture_block(void);

/* Standard output on a terminal shows each text as it is written (the
 * Windows console does that itself); files and pipes keep the runtime's
 * default buffering. */
void prepare_console(void);

/* Signal dispositions: a reader that goes away and a file-size limit make
 * writes fail instead of ending the process; an interrupt (Ctrl+C, SIGTERM,
 * SIGHUP; on Windows Ctrl+C, Ctrl+Break, closing the console) removes the
 * temporary copy being written and commits the copies already whole before
 * the process ends. */
void prepare_signals(void);

#endif /* REJPEG_PLATFORM_H */
