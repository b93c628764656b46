/*
 * messages.cpp: messages on standard error, after the texts standard
 * output holds (messages.h).
 */
#include "messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "console.h"
#include "held_texts.h"
#include "interrupts.h"
#include "windows_calls.h"

void flush_texts_before_message(void)
{
  send_texts();
}

/* The longest message: a path too long, the folder's and a name of 255
 * UTF-16 units in UTF-8 (MAX_PATH * 3 bytes). */
#define MESSAGE_SIZE (MAX_PATH * 5)

void print_message(const char *format, ...)
{
  flush_texts_before_message();
  /* The paths in it in standard error's encoding, as the names on
   * standard output are in its own. */
  char message[MESSAGE_SIZE], shown[2 * MESSAGE_SIZE + 1];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  show_message_names(message, shown, sizeof(shown));
  fputs(shown, stderr);
  /* The Windows runtime buffers standard error in a file or a pipe. */
  fflush(stderr);
}

void report_copy_alone(const char *what, const char *path)
{
  char line[MAX_PATH + 64], shown[2 * sizeof(line) + 1];
  size_t a = strlen(what), b = strlen(path);
  if (a + b + 1 >= sizeof(line))
    return;
  memcpy(line, what, a);
  memcpy(line + a, path, b);
  line[a + b] = '\n';
  line[a + b + 1] = '\0';
  show_message_names(line, shown, sizeof(shown));
  write_error_line(shown, strlen(shown));
}

void report_copy(const char *what, const char *path)
{
  /* On Linux the interrupt road runs in the signal handler, which may have
   * stopped the walk inside a text, and stdio is not for signal handlers;
   * on Windows it runs on the console's thread, while the walk may hold
   * standard output, blocked on a pipe nobody reads.  There the line goes
   * out alone, and the texts still buffered follow it when the walk
   * reaches its safe point (interrupts.h). */
  if (!on_interrupt_road())
    flush_texts_before_message();
  report_copy_alone(what, path);
}
