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

void print_message(const char *format, ...)
{
  flush_texts_before_message();
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stderr, format, arguments);
  va_end(arguments);
}

void report_copy_alone(const char *what, const char *path)
{
  char line[MAX_PATH + 64];
  size_t a = strlen(what), b = strlen(path);
  if (a + b + 1 > sizeof(line))
    return;
  memcpy(line, what, a);
  memcpy(line + a, path, b);
  line[a + b] = '\n';
  write_error_line(line, a + b + 1);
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
