/*
 * decode_picture.cpp: one JPEG file into current_picture.
 *
 * Every library error is caught: its message goes to standard error,
 * everything this call obtained is released, and the call reports failure
 * so that the walk can go on.  Warnings (bad entropy data, a file cut short)
 * keep the library's standard handling: the first one is written, the
 * library supplies the missing data, and decoding succeeds.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "interrupts.h"
#include "jpeg_calls.h"
#include "messages.h"
#include "picture.h"
#include "picture_memory.h"
#include "source_file.h"

picture current_picture;

static void reach_safe_point(j_common_ptr cinfo)
{
  (void)cinfo;
  end_if_interrupted();
}

struct jpeg_progress_mgr safe_point_progress = {reach_safe_point, 0, 0, 0, 0};

/* Everything one decoding holds.  It lives in decode_picture_file's frame,
 * not in the frame that calls setjmp, so its values after a jump are the
 * ones last stored (the split of the library's own example). */
struct decode_job {
  struct jpeg_decompress_struct cinfo;
  struct jump_error_mgr jerr;
  FILE *infile;          /* open for the whole call */
  const char *path;      /* as the walk composed it, for messages */
  unsigned char *buffer; /* this call's pixel buffer, once obtained */
};

/* The pixel buffer's size: four times width * height * components, as the
 * program has always allocated it, so this size decides which frames are
 * refused as too large for memory.  0 when it does not fit size_t. */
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

/* 1 for what a copy can be written from: colour, grey, four components. */
static int has_copyable_components(const struct jpeg_decompress_struct *cinfo)
{
  return cinfo->out_color_space == JCS_RGB || cinfo->out_color_space == JCS_GRAYSCALE ||
         cinfo->out_color_space == JCS_CMYK;
}

unsigned char *place_rows(unsigned char *block, size_t block_size, size_t picture_size)
{
  /* The library's colour conversion writes a row that starts on a 16- or
   * 32-byte boundary with stores that bypass the cache, so that encoding
   * reads the whole picture back from memory; a small picture then costs
   * a tenth more.  Off those boundaries the rows go through the cache.  A
   * picture larger than the cache costs the same either way. */
  size_t offset = (8 - (uintptr_t)block % 32 + 32) % 32;
  if (block_size < picture_size || block_size - picture_size < offset)
    return block;
  return block + offset;
}

/* Obtains the pixel buffer and hands it to current_picture; 0, with a
 * message, when it cannot be had. */
static int obtain_pixel_buffer(decode_job *job, size_t picture_size)
{
  size_t size =
      pixel_buffer_size(job->cinfo.image_width, job->cinfo.image_height, job->cinfo.num_components);
  if (size != 0)
    job->buffer = obtain_picture_block(size);
  if (job->buffer == NULL) {
    print_message("not enough memory to decode %s\n", job->path);
    return 0;
  }
  current_picture.pixels = job->buffer;
  current_picture.rows = place_rows(job->buffer, size, picture_size);
  return 1;
}

/* Steps 4 to 8: header, start, buffer, rows, finish.  A library error
 * jumps out of here, past nothing that needs destroying.  1 when the
 * picture is complete. */
static int read_picture(void *context)
{
  decode_job *job = (decode_job *)context;
  struct jpeg_decompress_struct *cinfo = &job->cinfo;

  /* 4. Header and start, with the library's default settings. */
  jpeg_create_decompress(cinfo);
  cinfo->progress = &safe_point_progress;
  jpeg_stdio_src(cinfo, job->infile);
  jpeg_read_header(cinfo, TRUE);
  if (!has_copyable_components(cinfo)) {
    print_message("can't recompress %s: %d colour components\n", job->path, cinfo->num_components);
    return 0;
  }
  jpeg_start_decompress(cinfo);

  /* 5. Picture size. */
  size_t row_stride = (size_t)cinfo->output_width * cinfo->output_components;
  current_picture.width = cinfo->output_width;
  current_picture.height = cinfo->output_height;

  /* 6 and 7. The pixel buffer; the rows go straight into it. */
  if (!obtain_pixel_buffer(job, row_stride * cinfo->output_height))
    return 0;

  /* 8. Rows top first, each at its place in the buffer. */
  read_rows(cinfo, current_picture.rows, row_stride);
  jpeg_finish_decompress(cinfo);
  current_picture.components = cinfo->output_components;
  current_picture.source_color_space = cinfo->jpeg_color_space;
  return 1;
}

int decode_picture_file(const char *path, int *no_file_left)
{
  decode_job job;
  memset(&job, 0, sizeof(job)); /* the object reads as not created yet */
  job.path = path;

  /* 1. The file is opened before the recovery point, so that the one
   * failure path below can always close it.  (Through the platform: on
   * Linux a FIFO or device named *.jpg must not be opened as a photo.) */
  int ran_out = 0;
  if ((job.infile = open_source_file(path, &current_picture.dates, &ran_out)) == NULL) {
    if (ran_out && no_file_left != NULL)
      *no_file_left = 1;
    else
      print_message("can't open %s\n", path);
    return 0;
  }

  /* 2. Standard error handling, except that an error jumps back.
   * 3. The recovery point, set in guarded_call: the road below releases
   * everything. */
  job.cinfo.err = jump_std_error(&job.jerr);
  watch_source_reads(&job.jerr, job.infile, path);
  int decoded = guarded_call(&job.jerr, read_picture, &job);
  if (decoded && ferror(job.infile)) {
    /* A read failed after the library had what it needed. */
    print_message("can't read %s\n", path);
    decoded = 0;
  }

  /* 9. Destroy, close; on failure also release this call's buffer (and
   * only it: pixels may still name one the walk has already released). */
  jpeg_destroy_decompress(&job.cinfo);
  fclose(job.infile);
  if (!decoded && job.buffer != NULL) {
    release_picture_block(job.buffer);
    current_picture.pixels = NULL;
  }
  return decoded;
}

void release_picture_pixels(void)
{
  release_picture_block(current_picture.pixels);
  current_picture.pixels = NULL;
}
