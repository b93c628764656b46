/*
 * waits_on_the_walk.cpp: a seam without waits behind the walk
 * (wait_behind.h), where every wait is the walk's own: Windows, whose
 * console thread already reaches the copies' records on an interrupt, and
 * whose flush of a copy is its stream's; and the copies' fake system,
 * whose batches hold a few copies, far from the two batches of thousands
 * that waits behind the walk need.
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
