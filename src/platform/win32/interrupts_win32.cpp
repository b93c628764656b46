/*
 * interrupts_win32.cpp: what the console's events do (see interrupts.h).
 * The console's handler runs on a thread of its own, so holding interrupts
 * off is one lock that keeps it and the walk from touching the records at
 * once.
 */
#include "interrupts.h"

#include <windows.h>

/* Ctrl+C, Ctrl+Break, closing the console, logging off, shutting down:
 * the copy being written goes and the copies already reported done take
 * their names; then the process ends with the status the system's own
 * handler gives (Wine's ends it with 0).  A further event while that is
 * under way (the system calls this handler on a thread of its own each
 * time) goes straight to the default handler, which ends the process at
 * once. */
static volatile LONG interrupted = 0;
static int (*interrupt_road)(void);
static SRWLOCK records_lock = SRWLOCK_INIT;
static volatile LONG road_taken = 0;

void hold_interrupts(void)
{
  AcquireSRWLockExclusive(&records_lock);
}

void release_interrupts(void)
{
  ReleaseSRWLockExclusive(&records_lock);
}

void enter_interrupt_road(void)
{
  /* Never released: the process is ending, and the walk must not move a
   * file this road has just removed, nor start another. */
  AcquireSRWLockExclusive(&records_lock);
  road_taken = 1;
}

void leave_interrupt_road(void)
{
  road_taken = 0;
  ReleaseSRWLockExclusive(&records_lock);
}

int on_interrupt_road(void)
{
  return road_taken;
}

static BOOL WINAPI end_on_console_event(DWORD event)
{
  (void)event;
  if (InterlockedExchange(&interrupted, 1) != 0)
    return FALSE;
  if (interrupt_road())
    end_interrupted_process();
  Sleep(INFINITE); /* the walk commits, then ends the process */
  return FALSE;
}

void end_interrupted_process(void)
{
  ExitProcess(STATUS_CONTROL_C_EXIT); /* what the default handler ends it with */
}

void prepare_interrupts(int (*road)(void))
{
  interrupt_road = road;
  SetConsoleCtrlHandler(end_on_console_event, TRUE);
}
