/*
 * wait_behind_win32.cpp: Windows makes every wait on the walk's own
 * thread (wait_behind.h): the console's thread already reaches the copies'
 * records on an interrupt, and a flush of a copy's stream is the stream's.
 */
#include "wait_behind.h"

int os_can_wait_behind(void)
{
  return 0;
}

int os_start_wait_behind(void (*work)(void *), void *context)
{
  (void)work;
  (void)context;
  return 0;
}

int os_wait_behind_returned(void)
{
  return 1;
}

void os_wait_for_wait_behind(void)
{
}
