/*
 * held_texts.cpp: a text formatted, for either platform's buffer
 * (held_texts.h).
 */
#include "held_texts.h"

#include <stdarg.h>
#include <stdio.h>

void print_text(const char *format, ...)
{
  /* Room for the longest text whole: an entry's name as shown (up to
   * MAX_PATH * 6 bytes on Windows) with its format. */
  char text[HELD_BYTES];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (length <= 0)
    return;
  hold_text(text, (size_t)length < sizeof(text) ? (size_t)length : sizeof(text) - 1);
}
