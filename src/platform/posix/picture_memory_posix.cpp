/*
 * picture_memory_posix.cpp: the Linux program's picture blocks come from
 * the heap, set up to keep its pages (see picture_memory.h).
 */
#include "picture_memory.h"

#include <malloc.h>
#include <stdlib.h>

void prepare_picture_heap(void)
{
  /* By default each picture buffer above the allocator's threshold (at
   * most 32 MB) is a mapping of its own, unmapped when released, and the
   * next picture faults every page in anew.  Up to 1 GiB the buffers now
   * come from the heap, which keeps what it has. */
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

unsigned char *obtain_picture_block(size_t size)
{
  return (unsigned char *)malloc(size);
}

void release_picture_block(unsigned char *block)
{
  free(block);
}

void release_kept_picture_block(void)
{
  /* The heap keeps the pages itself (prepare_picture_heap). */
}
