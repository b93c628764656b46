/*
 * jpeg_calls.cpp: the error record that jumps back, the guarded call and
 * the row loops (jpeg_calls.h).
 */
#include "jpeg_calls.h"

#include "messages.h"

/* The library's message routine, after the texts standard output holds. */
static void output_message_after_texts(j_common_ptr cinfo)
{
  jump_error_mgr *err = (jump_error_mgr *)cinfo->err;
  flush_texts_before_message();
  err->library_output_message(cinfo);
}

static void jump_error_exit(j_common_ptr cinfo)
{
  jump_error_mgr *err = (jump_error_mgr *)cinfo->err;
  (*cinfo->err->output_message)(cinfo);
  longjmp(err->jump_buffer, 1);
}

struct jpeg_error_mgr *jump_std_error(struct jump_error_mgr *err)
{
  jpeg_std_error(&err->manager);
  err->manager.error_exit = jump_error_exit;
  err->library_output_message = err->manager.output_message;
  err->manager.output_message = output_message_after_texts;
  return &err->manager;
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
