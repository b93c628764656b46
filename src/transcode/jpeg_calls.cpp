/*
 * jpeg_calls.cpp: the error record that jumps back, the guarded call and
 * the row loops (jpeg_calls.h).
 */
#include "jpeg_calls.h"

#include <stddef.h>

#include "messages.h"

/* When the source's read has failed, says so and jumps back. */
static void jump_if_read_failed(jump_error_mgr *err)
{
  if (err->source == NULL || !ferror(err->source))
    return;
  print_message("can't read %s\n", err->source_path);
  longjmp(err->jump_buffer, 1);
}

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
  jump_if_read_failed(err);
  (*cinfo->err->output_message)(cinfo);
  longjmp(err->jump_buffer, 1);
}

/* A warning (msg_level -1) about data that never came may be a failed
 * read; every other message takes the library's own way. */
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
  err->library_output_message = err->manager.output_message;
  err->manager.output_message = output_message_after_texts;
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

/* The counting destination of cinfo: the library's pointer to it is the
 * address of its counting field. */
static counted_destination *counted_of(j_compress_ptr cinfo)
{
  return (counted_destination *)((char *)cinfo->dest - offsetof(counted_destination, counting));
}

/* The library's destination takes the calls, then ours its place again,
 * with the buffer's state carried across both ways. */
static void hand_to_library(j_compress_ptr cinfo, counted_destination *counted)
{
  counted->library->next_output_byte = counted->counting.next_output_byte;
  counted->library->free_in_buffer = counted->counting.free_in_buffer;
  cinfo->dest = counted->library;
}

static void take_back(j_compress_ptr cinfo, counted_destination *counted)
{
  counted->counting.next_output_byte = counted->library->next_output_byte;
  counted->counting.free_in_buffer = counted->library->free_in_buffer;
  cinfo->dest = &counted->counting;
}

static void counted_init(j_compress_ptr cinfo)
{
  counted_destination *counted = counted_of(cinfo);
  hand_to_library(cinfo, counted);
  (*counted->library->init_destination)(cinfo);
  counted->buffer_size = counted->library->free_in_buffer;
  take_back(cinfo, counted);
}

/* Called with the buffer full: all of it is handed on. */
static boolean counted_empty(j_compress_ptr cinfo)
{
  counted_destination *counted = counted_of(cinfo);
  hand_to_library(cinfo, counted);
  boolean emptied = (*counted->library->empty_output_buffer)(cinfo);
  counted->bytes += (long)counted->buffer_size;
  take_back(cinfo, counted);
  return emptied;
}

/* Called at the end: what the buffer holds is handed on. */
static void counted_term(j_compress_ptr cinfo)
{
  counted_destination *counted = counted_of(cinfo);
  counted->bytes += (long)(counted->buffer_size - counted->counting.free_in_buffer);
  hand_to_library(cinfo, counted);
  (*counted->library->term_destination)(cinfo);
  take_back(cinfo, counted);
}

void count_destination_bytes(j_compress_ptr cinfo, counted_destination *counted)
{
  counted->library = cinfo->dest;
  counted->counting = *cinfo->dest;
  counted->counting.init_destination = counted_init;
  counted->counting.empty_output_buffer = counted_empty;
  counted->counting.term_destination = counted_term;
  counted->buffer_size = 0;
  counted->bytes = 0;
  cinfo->dest = &counted->counting;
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
