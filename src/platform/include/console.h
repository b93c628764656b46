/*
 * console.h: how the texts and the names between them reach the console.
 * One source file per platform defines these: posix/console_posix.cpp and
 * win32/console_win32.cpp.
 */
#ifndef REJPEG_CONSOLE_H
#define REJPEG_CONSOLE_H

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
 * names come in its ANSI code page (UTF-8 under its manifest) and are
 * shown in code page 936, '?' for what that lacks.  Only what is shown
 * changes: the files are opened and written under their own names. */
void print_entry_name(const char *entry_format, const char *name);

/* A message for standard error, whose bytes beyond ASCII are those of the
 * paths in it, in the encoding standard error shows names in (as
 * print_entry_name, for that stream: code page 936 but on a UTF-8
 * terminal, or where the names are in it already), into shown of size
 * bytes (twice the message's length and one more is always enough; a
 * longer message is cut short).  So one file of both streams decodes as
 * one encoding. */
void show_message_names(const char *message, char *shown, size_t size);

/* Once, before the first text: the standard streams are open (on Linux
 * one the caller closed is opened again, so that no copy takes its
 * number), and the texts are held as held_texts.h says. */
void prepare_console(void);

/* Writes size bytes, a whole line, to standard error in one write, with
 * nothing of the standard library's that a signal handler may not call
 * (Linux), or through standard error's stream (Windows, where the
 * interrupt road runs on a thread of its own). */
void write_error_line(const char *line, size_t size);

#endif /* REJPEG_CONSOLE_H */
