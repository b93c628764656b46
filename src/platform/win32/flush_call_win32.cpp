/*
 * flush_call_win32.cpp: NtFlushBuffersFileEx, looked up in ntdll at run
 * time so that the program imports only KERNEL32 and msvcrt (flush_call.h).
 */
#include "flush_call.h"

flush_buffers_file_ex find_flush_buffers_file_ex(void)
{
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == NULL)
    return NULL;
  return (flush_buffers_file_ex)(void (*)(void))GetProcAddress(ntdll, "NtFlushBuffersFileEx");
}
