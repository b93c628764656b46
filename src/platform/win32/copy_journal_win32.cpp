/*
 * copy_journal_win32.cpp: Windows has no journal that one flush of a file
 * commits whole (copy_journal.h): no own file opens, so the copies never
 * take the wait for their own copies there, and a batch waits with one
 * full flush (copy_os_win32.cpp).  These calls are never reached past
 * os_open_own_file; they say so.
 */
#include "copy_journal.h"

int os_open_own_file(void)
{
  return 0;
}

os_commit_outcome os_commit_through_own_file(void)
{
  return OS_COMMIT_NOT_MADE;
}

int os_write_through_own_file(void)
{
  return -1; /* no file without a name: the copies time the device */
}

long long os_device_bytes_written(void)
{
  return -1;
}

int os_own_file_made_fast_commits(void)
{
  return 0;
}

void os_close_own_file(void)
{
}

long long os_unwritten_bytes(void)
{
  return 0;
}

int os_start_writing_to_device(intptr_t handle)
{
  (void)handle;
  return 0;
}

int os_wait_until_on_device(intptr_t handle)
{
  (void)handle;
  return 0;
}
