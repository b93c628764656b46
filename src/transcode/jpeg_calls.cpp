/*
 * jpeg_calls.cpp: the error record that jumps back, the guarded call and
 * the row loops (jpeg_calls.h).
 */
#include "jpeg_calls.h"

/* When the source's read has failed, says so and jumps back. */
static void jump_if_read_failed(jump_error_mgr *err)
{
  if (err->source == NULL || !ferror(err->source))
    return;
  fprintf(stderr, "can't read %s\n", err->source_path);
  longjmp(err->jump_buffer, 1);
}

static void jump_error_exit(j_common_ptr cinfo)
{
  jump_error_mgr *err = (jump_error_mgr *)cinfo->err;
  jump_if_read_failed(err);
  (*cinfo->err->output_message)(cinfo);
  longjmp(err->jump_buffer, 1);
}

/* A warning (msg_level -1) about data that never came may be a failed
 * read; every other message takes the library's own road. */
static void watching_emit_message(j_common_ptr cinfo, int msg_level)
{
  jump_error_mgr *err = (jump_error_mgr *)cinfo->err;
  if (msg_level < 0)
    jump_if_read_failed(err);
  (*err->library_emit_message)(cinfo, msg_level);
}

struct jpeg_error_mgr *jump_std_error(struct jump_error_mgr *err)
{
  jpeg_std_error(&err->manager);
  err->manager.error_exit = jump_error_exit;
  err->source = NULL;
  err->source_path = NULL;
  err->library_emit_message = err->manager.emit_message;
  return &err->manager;
}

void watch_source_reads(struct jump_error_mgr *err, FILE *source, const char *path)
{
  err->source = source;
  err->source_path = path;
  err->manager.emit_message = watching_emit_message;
}

/* The only function of the program that calls setjmp.  It has no local of
 * its own and its parameters never change. */
int guarded_call(struct jump_error_mgr *err, int (*body)(void *job), void *job)
{
  if (setjmp(err->jump_buffer))
    return 0;
  return body(job);
}

void read_rows(j_decompress_ptr cinfo, unsigned char *top, size_t row_stride)
{
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = top + (size_t)cinfo->output_scanline * row_stride;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
}

void write_rows(j_compress_ptr cinfo, unsigned char *top, size_t row_stride)
{
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = top + (size_t)cinfo->next_scanline * row_stride;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
}
