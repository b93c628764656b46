/*
 * process_posix.cpp: process set-up of the Linux program: how the console
 * texts are written and how the heap serves picture buffers.
 */
#include "platform.h"

#include <langinfo.h>
#include <locale.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

int console_wants_utf8(void)
{
  if (!isatty(STDOUT_FILENO))
    return 0;
  /* Only the character set is looked at; the C locale is put back so that
   * nothing else the program prints depends on the environment. */
  int utf8 = 0;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char *codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
  }
  setlocale(LC_CTYPE, "C");
  return utf8;
}

void prepare_picture_heap(void)
{
  /* By default each picture buffer above the allocator's threshold (at
   * most 32 MB) is a mapping of its own, unmapped when released, and the
   * next picture faults every page in anew.  Up to 1 GiB the buffers now
   * come from the heap, which keeps what it has. */
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}
