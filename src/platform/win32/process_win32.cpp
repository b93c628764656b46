/*
 * process_win32.cpp: process set-up of the Windows program.  The console
 * reads the texts in code page 936, so they are never converted; the
 * runtime is told not to expand wildcards in the arguments, so that a
 * folder argument reaches main exactly as typed; one picture block is
 * kept from photo to photo; and the console's interrupts remove the copy
 * being written and commit the copies already whole before the process
 * ends.
 */
#include "platform.h"

#include <stdio.h>
#include <stdlib.h>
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

/* The one picture block the program holds: lent to the picture being
 * decoded and written, or kept for the next one. */
struct kept_picture_block {
  unsigned char *block; /* NULL when there is none */
  size_t size;          /* bytes it holds */
  int lent;             /* 1 while a picture uses it */
};

static kept_picture_block picture_block;

unsigned char *obtain_picture_block(size_t size)
{
  if (picture_block.lent) /* two pictures at once: the second's block is its own */
    return (unsigned char *)malloc(size);
  if (picture_block.block != NULL && picture_block.size >= size) {
    picture_block.lent = 1;
    return picture_block.block;
  }
  /* Too small: given back before a larger one is asked for, so that the
   * two never need the address space at once. */
  release_kept_picture_block();
  picture_block.block = (unsigned char *)malloc(size);
  if (picture_block.block == NULL)
    return NULL;
  picture_block.size = size;
  picture_block.lent = 1;
  return picture_block.block;
}

void release_picture_block(unsigned char *block)
{
  if (block != NULL && block == picture_block.block)
    picture_block.lent = 0;
  else
    free(block);
}

void release_kept_picture_block(void)
{
  if (picture_block.lent)
    return;
  free(picture_block.block);
  picture_block.block = NULL;
  picture_block.size = 0;
}

/* Ctrl+C, Ctrl+Break, closing the console, logging off, shutting down:
 * the copy being written goes and the copies already reported done take
 * their names; then the process ends with the status the system's own
 * handler gives (Wine's ends it with 0).  A further event while that is
 * under way (the system calls this handler on a thread of its own each
 * time) goes straight to the default handler, which ends the process at
 * once. */
static volatile LONG interrupted = 0;

static BOOL WINAPI end_on_console_event(DWORD event)
{
  (void)event;
  if (InterlockedExchange(&interrupted, 1) != 0)
    return FALSE;
  if (end_copies_on_interrupt())
    end_interrupted_process();
  Sleep(INFINITE); /* the walk commits, then ends the process */
  return FALSE;
}

void end_interrupted_process(void)
{
  ExitProcess(STATUS_CONTROL_C_EXIT); /* what the default handler ends it with */
}

void prepare_signals(void)
{
  SetConsoleCtrlHandler(end_on_console_event, TRUE);
}
