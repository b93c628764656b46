/*
 * picture_memory.h: the memory one picture's pixels take, from one photo
 * to the next.  One source file per platform defines these:
 * posix/picture_memory_posix.cpp and win32/picture_memory_win32.cpp.
 */
#ifndef REJPEG_PICTURE_MEMORY_H
#define REJPEG_PICTURE_MEMORY_H

#include <stddef.h>

/* Sets the heap up for one large picture buffer after another, so that
 * later pictures reuse the pages earlier ones touched instead of mapping
 * (and faulting in) fresh ones.  Nothing to do on Windows. */
void prepare_picture_heap(void);

/* A block of at least size bytes for one picture's pixels; NULL when it
 * cannot be had.  On Linux the heap's (malloc).  On Windows the block the
 * last picture gave back when it is large enough: the runtime would map
 * every large block anew and unmap it on release, and each picture would
 * fault all its pages in again.  A larger picture's block is obtained only
 * once the kept one is given back, so the largest picture the address
 * space allows still fits. */
unsigned char *obtain_picture_block(size_t size);

/* Gives back a block of obtain_picture_block, which nothing reads
 * afterwards (NULL: nothing).  On Windows it is kept for the next
 * picture. */
void release_picture_block(unsigned char *block);

/* Gives back the block kept for a next picture, when the run ends. */
void release_kept_picture_block(void);

#endif /* REJPEG_PICTURE_MEMORY_H */
