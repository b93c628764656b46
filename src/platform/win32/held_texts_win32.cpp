/*
 * held_texts_win32.cpp: the texts standard output holds, on Windows (see
 * held_texts.h).  The console's handler runs on a thread of its own, so
 * one lock keeps it and the walk apart: the walk holds it while it adds a
 * text or writes, and the end takes it on a thread of its own, which
 * waits no longer than a moment for a walk whose write blocks (a pipe
 * nobody reads).  The runtime's _write turns each "\n" into "\r\n" as
 * printf did.
 */
#include "held_texts.h"

#include <io.h>
#include <string.h>
#include <windows.h>

/* How long the end waits for the lock and its write. */
#define END_WRITE_MILLISECONDS 1000

static char held[HELD_BYTES];
static size_t held_sent = 0, held_filled = 0;
static SRWLOCK held_lock = SRWLOCK_INIT;
static volatile LONG sent_at_end = 0;
static int each_text_alone = 0;

void prepare_held_texts(void)
{
  each_text_alone = _isatty(1);
}

/* With held_lock held. */
static void send_held(void)
{
  while (held_sent < held_filled) {
    int n = _write(1, held + held_sent, (unsigned)(held_filled - held_sent));
    if (n <= 0) {
      held_sent = held_filled; /* lost, as a stream loses what it cannot write */
      break;
    }
    held_sent += (size_t)n;
  }
  held_sent = held_filled = 0;
}

void send_texts(void)
{
  AcquireSRWLockExclusive(&held_lock);
  send_held();
  ReleaseSRWLockExclusive(&held_lock);
}

void hold_text(const char *text, size_t size)
{
  AcquireSRWLockExclusive(&held_lock);
  if (held_filled + size > sizeof(held))
    send_held();
  memcpy(held + held_filled, text, size);
  held_filled += size;
  if (each_text_alone)
    send_held();
  ReleaseSRWLockExclusive(&held_lock);
}

/* The end's writer: the lock stays taken, so the walk adds nothing more. */
static DWORD WINAPI send_at_end(void *unused)
{
  (void)unused;
  AcquireSRWLockExclusive(&held_lock);
  send_held();
  return 0;
}

void send_texts_at_end(void)
{
  if (InterlockedExchange(&sent_at_end, 1) != 0)
    return;
  HANDLE writer = CreateThread(NULL, 0, send_at_end, NULL, 0, NULL);
  if (writer != NULL)
    WaitForSingleObject(writer, END_WRITE_MILLISECONDS);
}
