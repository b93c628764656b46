/*
 * held_texts.h: the texts on standard output, held in a buffer of the
 * program's own until they go out.  The walk writes them with print_text
 * and sends them with send_texts; whatever ends the process after an
 * interrupt sends what is left with send_texts_at_end, which never writes
 * a byte twice: on Linux an end that comes while the walk is writing them
 * waits for the write or leaves those bytes alone, and on Windows one lock
 * keeps the walk and the console's thread apart.  One
 * source file per platform defines these: posix/held_texts_posix.cpp and
 * win32/held_texts_win32.cpp.
 */
#ifndef REJPEG_HELD_TEXTS_H
#define REJPEG_HELD_TEXTS_H

#include <stddef.h>

/* The buffer's size: files and pipes get the texts a buffer at a time,
 * as a stream's; the longest text fits whole. */
#define HELD_BYTES 4096

/* Once, before the first text: on a terminal each text goes out as it is
 * written (the Windows console shows it at once too); to files and pipes
 * the texts go out a buffer at a time. */
void prepare_held_texts(void);

/* A text, printf-style, after those held.  The walk alone calls it. */
void print_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The platform's half of print_text (held_texts.cpp formats): size bytes
 * of text after those held, sent where they would overflow the buffer or
 * standard output is a terminal. */
void hold_text(const char *text, size_t size);

/* Writes out the texts held, waiting for a reader that is slow; a write
 * that fails loses them, as a stream's would, and the walk goes on.  The
 * walk alone calls it: before a message on standard error, before the
 * process ends. */
void send_texts(void);

/* On the way out after an interrupt (a signal handler on Linux, the
 * console's thread on Windows): writes out the texts held, once, where
 * standard output takes a write now; what the walk was writing at that
 * moment is not written again. */
void send_texts_at_end(void);

#ifndef _WIN32
/* 1 when standard output takes a write now: a pipe nobody reads would
 * keep the walk from its safe point. */
int texts_can_go_out(void);

/* 1 while the walk is in a write of its texts, where a signal handler
 * that ends the process could not tell whether those bytes are out; such
 * a handler may have end called, in place of the walk, as soon as the
 * write returns. */
int texts_being_written(void);
void end_once_texts_written(void (*end)(void));
#endif

#endif /* REJPEG_HELD_TEXTS_H */
