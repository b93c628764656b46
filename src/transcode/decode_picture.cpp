/*
 * decode_picture.cpp: one JPEG file into current_picture.
 *
 * Every library error is caught: its message goes to standard error,
 * everything this call obtained is released, and the call reports failure
 * so that the walk can go on.  Warnings (bad entropy data, a file cut short)
 * keep the library's standard handling: the first one is written, the
 * library supplies the missing data, and decoding succeeds.
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "picture.h"

picture current_picture;

struct decode_error_mgr {
  struct jpeg_error_mgr manager; /* first, so the library's pointer is ours too */
  jmp_buf jump_buffer;           /* recovery point of the call in progress */
};

static void decode_error_exit(j_common_ptr cinfo)
{
  decode_error_mgr *err = (decode_error_mgr *)cinfo->err;
  (*cinfo->err->output_message)(cinfo);
  longjmp(err->jump_buffer, 1);
}

/* The pixel buffer's size: four times width * height * components, as the
 * program has always allocated it.  0 when it does not fit size_t. */
static size_t pixel_buffer_size(JDIMENSION width, JDIMENSION height, int components)
{
  uint64_t size = (uint64_t)width * height; /* < 2^32 * 2^32 cannot overflow */
  if (size > UINT64_MAX / ((uint64_t)components * 4))
    return 0;
  size *= (uint64_t)components * 4;
  if (size == 0 || size > SIZE_MAX)
    return 0;
  return (size_t)size;
}

int decode_picture_file(const char *path)
{
  struct jpeg_decompress_struct cinfo;
  struct decode_error_mgr jerr;
  FILE *infile;
  unsigned char *volatile buffer = NULL; /* this call's pixel buffer, once obtained */
  JSAMPARRAY row;
  JDIMENSION row_stride;
  size_t buffer_size;

  /* 1. The file is opened before the recovery point, so that the recovery
   * road can always close it. */
  if ((infile = fopen(path, "rb")) == NULL) {
    fprintf(stderr, "can't open %s\n", path);
    return 0;
  }

  /* 2. Standard error handling, except that an error jumps back here. */
  cinfo.err = jpeg_std_error(&jerr.manager);
  jerr.manager.error_exit = decode_error_exit;

  /* 3. Recovery point. */
  if (setjmp(jerr.jump_buffer)) {
    jpeg_destroy_decompress(&cinfo);
    fclose(infile);
    if (buffer != NULL) {
      free(buffer);
      current_picture.pixels = NULL;
    }
    return 0;
  }

  /* 4. Header and start, with the library's default settings. */
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, infile);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.out_color_space != JCS_RGB && cinfo.out_color_space != JCS_GRAYSCALE &&
      cinfo.out_color_space != JCS_CMYK) {
    /* Neither colour, grey nor four-component: nothing the copy could say. */
    fprintf(stderr, "can't recompress %s: %d colour components\n", path, cinfo.num_components);
    jpeg_destroy_decompress(&cinfo);
    fclose(infile);
    return 0;
  }
  jpeg_start_decompress(&cinfo);

  /* 5. Picture size. */
  row_stride = cinfo.output_width * cinfo.output_components;
  current_picture.width = cinfo.output_width;
  current_picture.height = cinfo.output_height;

  /* 6. One row from the library's pool; it goes with the object. */
  row = (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE, row_stride, 1);

  /* 7. The pixel buffer. */
  buffer_size = pixel_buffer_size(cinfo.image_width, cinfo.image_height, cinfo.num_components);
  if (buffer_size != 0)
    buffer = (unsigned char *)malloc(buffer_size);
  if (buffer == NULL) {
    fprintf(stderr, "not enough memory to decode %s\n", path);
    jpeg_destroy_decompress(&cinfo);
    fclose(infile);
    return 0;
  }
  current_picture.pixels = buffer;

  /* 8. Rows top first; output_scanline has already moved past the row read. */
  while (cinfo.output_scanline < cinfo.output_height) {
    jpeg_read_scanlines(&cinfo, row, 1);
    memcpy(buffer + (size_t)(cinfo.output_scanline - 1) * row_stride, row[0], row_stride);
  }

  /* 9. Finish, destroy, close. */
  jpeg_finish_decompress(&cinfo);
  current_picture.components = cinfo.output_components;
  current_picture.source_color_space = cinfo.jpeg_color_space;
  jpeg_destroy_decompress(&cinfo);
  fclose(infile);
  return 1;
}
