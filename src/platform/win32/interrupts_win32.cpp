/*
 * interrupts_win32.cpp: what the console's events do (see interrupts.h).
 * The console's handler runs on a thread of its own, so holding interrupts
 * off is one lock that keeps it and the walk from touching the records at
 * once.
 */
#include "interrupts.h"

#include <windows.h>

#include "held_texts.h"

/* Ctrl+C, Ctrl+Break, closing the console, logging off, shutting down:
 * the copy being written goes and the copies already reported done take
 * their names; the walk then writes out its texts at its safe point and
 * ends the process with the status the system's own handler gives (Wine's
 * ends it with 0).  Where the walk has not within a moment (a photo that
 * does not come), the handler's thread writes the texts out and ends the
 * process itself; a write of the walk's that blocks, on a pipe nobody
 * reads, keeps the texts from it (held_texts.h).  A further
 * event (the system calls this handler on a thread of its own each time)
 * ends the process once the names are given and durable and the walk has
 * had its moment for the texts; a third ends it at once, naming the
 * copies not known to be durable; a closing console gives the process
 * about 5 seconds in all before the system ends it. */
static volatile LONG interrupted = 0;
static volatile LONG hurried = 0;
static volatile LONG road_done = 0;
static int (*interrupt_road)(void);
static void (*report_doubts)(void);
static SRWLOCK records_lock = SRWLOCK_INIT;
static volatile LONG road_taken = 0;
static HANDLE names_given;   /* set once the names are given and durable */
static HANDLE road_finished; /* set once the road is done */

/* How long the walk has, once the road is done, to reach its safe point. */
#define SAFE_POINT_MILLISECONDS 2000

[[noreturn]] static void end_now(void)
{
  send_texts_at_end();
  ExitProcess(STATUS_CONTROL_C_EXIT); /* what the default handler ends it with */
}

int hold_interrupts(void)
{
  AcquireSRWLockExclusive(&records_lock);
  if (road_done) {
    ReleaseSRWLockExclusive(&records_lock);
    return 0;
  }
  return 1;
}

void release_interrupts(void)
{
  ReleaseSRWLockExclusive(&records_lock);
}

void enter_interrupt_road(void)
{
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

void interrupt_road_done(void)
{
  InterlockedExchange(&road_done, 1);
  SetEvent(names_given);
  SetEvent(road_finished);
}

static BOOL WINAPI end_on_console_event(DWORD event)
{
  (void)event;
  if (InterlockedExchange(&interrupted, 1) != 0) {
    /* The names first, then the walk's moment for its texts, as after the
     * first; a third event does not wait. */
    LONG further = InterlockedIncrement(&hurried);
    if (further >= 2 && WaitForSingleObject(names_given, 0) != WAIT_OBJECT_0) {
      if (further == 2) { /* the one that reports, and ends the process */
        send_texts_at_end();
        report_doubts();
        end_now();
      }
      Sleep(INFINITE);
    }
    WaitForSingleObject(road_finished, INFINITE);
    Sleep(SAFE_POINT_MILLISECONDS);
    end_now();
  }
  if (interrupt_road()) {
    /* The records stay the road's: hold_interrupts tells the walk. */
    interrupt_road_done();
    leave_interrupt_road();
  }
  /* Else the walk is waiting for the device: it commits, and says when
   * the road is done. */
  WaitForSingleObject(road_finished, INFINITE);
  Sleep(SAFE_POINT_MILLISECONDS);
  end_now();
}

void end_interrupted_process(void)
{
  send_texts();
  end_now();
}

void end_if_interrupted(void)
{
  if (InterlockedCompareExchange(&road_done, 0, 0) != 0)
    end_interrupted_process();
}

void prepare_interrupts(int (*commit_on_interrupt)(void), void (*doubts)(void))
{
  interrupt_road = commit_on_interrupt;
  report_doubts = doubts;
  names_given = CreateEventA(NULL, TRUE, FALSE, NULL);
  road_finished = CreateEventA(NULL, TRUE, FALSE, NULL);
  SetConsoleCtrlHandler(end_on_console_event, TRUE);
}
