/*
 * flush_call_stand_in_win32.cpp: the test variant's data-only flush
 * (flush_call.h), linked into rejpeg-batch-test.exe in place of the
 * lookup in ntdll, so that the batch road runs under Wine, whose ntdll
 * lacks NtFlushBuffersFileEx.  It gives more than that call promises,
 * never less: a full flush of the file (FlushFileBuffers), its data and
 * the device's cache.  The batch's own flush and the moves then run as
 * they do on Windows.
 */
#include "flush_call.h"

#define STATUS_SUCCESS ((LONG)0x00000000)
#define STATUS_UNSUCCESSFUL ((LONG)0xC0000001)

static LONG WINAPI flush_fully(HANDLE file, ULONG flags, void *parameters, ULONG parameters_size,
                               io_status *status)
{
  /* A full flush gives what any of the flags asks. */
  (void)flags;
  (void)parameters;
  (void)parameters_size;
  LONG result = FlushFileBuffers(file) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  status->status = result;
  status->information = 0;
  return result;
}

flush_buffers_file_ex find_flush_buffers_file_ex(void)
{
  return flush_fully;
}
