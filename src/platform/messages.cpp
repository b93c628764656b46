/*
 * messages.cpp: messages on standard error, after the texts standard
 * output holds (messages.h).
 */
#include "messages.h"

#include <stdarg.h>
#include <stdio.h>

void flush_texts_before_message(void)
{
  fflush(stdout);
}

void print_message(const char *format, ...)
{
  flush_texts_before_message();
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stderr, format, arguments);
  va_end(arguments);
}
