/*
 * process_win32.cpp: process set-up of the Windows program.  The console
 * reads the texts in code page 936, so they are never converted; the
 * runtime is told not to expand wildcards in the arguments, so that a
 * folder argument reaches main exactly as typed; and the console's
 * interrupts remove the copy being written and commit the copies already
 * whole before the process ends.
 */
#include "platform.h"

#include <stdio.h>
#include <windows.h>

#include "temporary_copy.h"

extern "C" {
int _dowildcard = 0; /* read by the mingw-w64 runtime before main */
}

int console_wants_utf8(void)
{
  return 0;
}

void print_entry_name(const char *entry_format, const char *name)
{
  /* The system lists names in its ANSI code page, as the console reads
   * them. */
  printf(entry_format, name);
}

void prepare_console(void)
{
}

void prepare_picture_heap(void)
{
}

/* Ctrl+C, Ctrl+Break, closing the console, logging off, shutting down:
 * the copy being written goes and the copies already reported done take
 * their names; the default handler then ends the process.  A further
 * event while that is under way (the system calls this handler on a
 * thread of its own each time) goes straight to the default handler,
 * which ends the process at once. */
static volatile LONG interrupted = 0;

static BOOL WINAPI end_on_console_event(DWORD event)
{
  (void)event;
  if (InterlockedExchange(&interrupted, 1) == 0)
    end_copies_on_interrupt();
  return FALSE;
}

void prepare_signals(void)
{
  SetConsoleCtrlHandler(end_on_console_event, TRUE);
}
