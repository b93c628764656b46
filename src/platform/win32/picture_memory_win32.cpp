/*
 * picture_memory_win32.cpp: one picture block is kept from photo to photo
 * (see picture_memory.h).
 */
#include "picture_memory.h"

#include <stdlib.h>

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
