/*
 * picture.h: the picture held in memory between decoding a file and
 * writing its copy, and the two operations that meet in it.
 */
#ifndef REJPEG_PICTURE_H
#define REJPEG_PICTURE_H

#include <stdint.h>
#include <stdio.h> /* jpeglib.h needs FILE and size_t */

#include <jpeglib.h>

#include "copy_dates.h"

struct picture {
  uint32_t width;                   /* pixels per row */
  uint32_t height;                  /* rows */
  unsigned char *pixels;            /* the heap block holding the rows */
  unsigned char *rows;              /* the top row, inside pixels; the others follow
                                     it, width * components bytes each */
  int components;                   /* bytes per pixel: 3 RGB, 1 grey, 4 CMYK */
  J_COLOR_SPACE source_color_space; /* colour space of the source file */
  copy_dates dates;                 /* the source file's, for its copy */
};

/* The one picture being transcoded.  After a successful decoding the
 * caller owns pixels and releases it with release_picture_pixels(). */
extern picture current_picture;

/* ---- decode_picture.cpp ---- */

/* Decodes the JPEG file at path into current_picture: RGB for colour,
 * one byte per pixel for greyscale, CMYK for four-component files.
 * 1 on success; 0, with a message on standard error, when the file cannot
 * be opened, decoded or held in memory.  When no_file_left is not NULL
 * and the file cannot be opened for want of descriptors, 0 without a
 * message and *no_file_left 1: the caller may give some back and try
 * again. */
int decode_picture_file(const char *path, int *no_file_left);

/* Gives the pixel buffer of a successful decoding back, once its copy is
 * written; pixels is NULL afterwards. */
void release_picture_pixels(void);

/* Where the top row of a picture of picture_size bytes goes in a heap
 * block of block_size bytes: 8 bytes past a 32-byte boundary when the
 * block has room for that, else at its start. */
unsigned char *place_rows(unsigned char *block, size_t block_size, size_t picture_size);

/* The library's progress calls, which it makes between rows, decoding and
 * encoding: after an interrupt each is a safe point of the walk
 * (interrupts.h), so that a photo slow to read or to encode (a large one,
 * a slow card) never keeps the texts written so far from going out. */
extern struct jpeg_progress_mgr safe_point_progress;

/* ---- encode_picture.cpp ---- */

/* The compression settings of a copy of source: its size and component
 * count, the input colour space they imply (a YCCK source stays YCCK),
 * the library's defaults and the quality with baseline tables. */
void set_copy_parameters(struct jpeg_compress_struct *cinfo, const picture *source, int quality);

/* Writes current_picture as a baseline JPEG at the given quality into
 * outfile, open for binary writing, which stays open.  1 when the whole
 * file is written and flushed, with its size in *size; 0, with the
 * library's message on standard error, when writing failed (a full disk,
 * for one): the file is then incomplete. */
int encode_picture_file(FILE *outfile, int quality, long *size);

#endif /* REJPEG_PICTURE_H */
