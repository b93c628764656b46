/*
 * flush_call.h: the call that writes one copy's data out without waiting
 * for the device's cache (NtFlushBuffersFileEx with
 * FLUSH_FLAGS_FILE_DATA_ONLY), which lets a batch of copies share one
 * full flush (copy_os_win32.cpp).  The program looks it up in ntdll
 * (flush_call_win32.cpp); the tests' variant of the program,
 * rejpeg-batch-test.exe, links a stand-in instead
 * (tests/flush_call_stand_in_win32.cpp), so that batches run under
 * Wine, whose ntdll lacks the call.
 */
#ifndef REJPEG_FLUSH_CALL_H
#define REJPEG_FLUSH_CALL_H

#include <windows.h>

struct io_status {
  union {
    LONG status;
    void *pointer;
  };
  ULONG_PTR information;
};
typedef LONG(WINAPI *flush_buffers_file_ex)(HANDLE file, ULONG flags, void *parameters,
                                            ULONG parameters_size, io_status *status);
#define FLUSH_FLAGS_FILE_DATA_ONLY 0x00000001

/* The call, or NULL where the system lacks it: then each copy is forced
 * with FlushFileBuffers on its own.  Its result is an NTSTATUS, negative
 * on failure. */
flush_buffers_file_ex find_flush_buffers_file_ex(void);

#endif /* REJPEG_FLUSH_CALL_H */
