/*
 * memory_jpeg.h: JPEG files in memory, through libjpeg with its errors
 * caught: encoding a picture, decoding a file, the library's own copy of
 * a photo to compare the program's with, and a small reader for the
 * markers of a file.
 */
#ifndef REJPEG_MEMORY_JPEG_H
#define REJPEG_MEMORY_JPEG_H

#include <stdint.h>
#include <stdio.h> /* jpeglib.h needs FILE and size_t */

#include <jpeglib.h>

#include <vector>

#include "test_files.h"

/* ---- encoding and decoding ---- */

struct decoded {
  int width = 0, height = 0, components = 0;
  bytes pixels;
};

/* Width x height from the frame header; 0 when the header does not read. */
uint64_t declared_pixels(const bytes &file);

/* Decodes with the library's defaults; false when it fails. */
bool decode_jpeg(const bytes &file, decoded *out);

/* The library's own baseline copy at the given quality of decoded pixels,
 * in the colour space a copy is written in. */
bytes reference_copy(const bytes &source, int quality);

/* What differs between the files the tests encode: settings made after the
 * library's defaults, and markers written right after the start. */
struct encoding_hooks {
  void (*settings)(j_compress_ptr cinfo, const void *context);
  void (*markers)(j_compress_ptr cinfo, const void *context);
  const void *context;
};

/* Encodes picture (tables only when it has no pixels) with the library's
 * defaults for in_space, then the hooks' settings and markers; throws
 * when the library fails. */
bytes encode_to_memory(const decoded &picture, J_COLOR_SPACE in_space, const encoding_hooks &hooks);

/* ---- markers ---- */

struct segment {
  int marker;    /* 0xD8 for SOI and so on */
  size_t offset; /* of the 0xFF */
  bytes payload; /* after the length field; empty for SOI, EOI, RSTn */
};

/* All markers in file order, entropy-coded data skipped (RSTn listed). */
std::vector<segment> read_markers(const bytes &file);

#endif /* REJPEG_MEMORY_JPEG_H */
