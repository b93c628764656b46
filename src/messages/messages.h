/*
 * messages.h: every message on standard error goes through here.
 * Standard output is buffered when it goes to a file or a pipe, standard
 * error is not: the texts still buffered are written out first, so that
 * one file holding both streams (rejpeg F > log 2>&1) has each message
 * after the name it is about, as a terminal shows it.  A run without
 * messages keeps the runtime's buffering; the bytes of each stream are
 * the same either way.  The same on both systems: messages.cpp.
 */
#ifndef REJPEG_MESSAGES_H
#define REJPEG_MESSAGES_H

/* Writes out what standard output holds.  Not for the interrupt road,
 * which may have stopped the walk in the middle of a text. */
void flush_texts_before_message(void);

/* A message on standard error, printf-style, after
 * flush_texts_before_message. */
void print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Writes "what path" and a line end on standard error, as one write; fit
 * for the interrupt road too, where it writes out nothing of standard
 * output first. */
void report_copy(const char *what, const char *path);

/* The same, never touching standard output: for a signal handler, which
 * may have stopped the walk anywhere, once the texts are written out. */
void report_copy_alone(const char *what, const char *path);

#endif /* REJPEG_MESSAGES_H */
