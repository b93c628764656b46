/*
 * jpeg_calls.h: how decoding, encoding, the benchmark's floor and the
 * tests' helpers drive libjpeg alike: one error record whose exit writes
 * the library's message and jumps back, the one function that sets the
 * jump, and the row loops.  Not part of the transcoding interface
 * (picture.h); nothing here knows about current_picture.
 */
#ifndef REJPEG_JPEG_CALLS_H
#define REJPEG_JPEG_CALLS_H

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h> /* jpeglib.h needs FILE and size_t */

#include <jpeglib.h>

struct jump_error_mgr {
  struct jpeg_error_mgr manager; /* first, so the library's pointer is ours too */
  jmp_buf jump_buffer;           /* recovery point of the guarded call in progress */
  void (*library_output_message)(j_common_ptr cinfo); /* writes each message */
  FILE *source;                                       /* the file being decoded, or NULL */
  const char *source_path; /* its path, for the message of a failed read */
  void (*library_emit_message)(j_common_ptr cinfo, int msg_level); /* the standard one */
};

/* The library's own destination, with a count of the bytes it hands on. */
struct counted_destination {
  struct jpeg_destination_mgr *library; /* the destination being counted */
  struct jpeg_destination_mgr counting; /* its calls, through ours */
  size_t buffer_size;                   /* its buffer's, once started */
  long bytes;                           /* handed on so far */
};

/* ---- jpeg_calls.cpp ---- */

/* The library's standard error handling, except that an error, once its
 * message is written through output_message, jumps back to the recovery
 * point of guarded_call instead of ending the process, and that every
 * message (warnings too) is written by the library's own routine after
 * standard output's texts (messages.h).  Returns &err->manager, for the
 * object's err. */
struct jpeg_error_mgr *jump_std_error(struct jump_error_mgr *err);

/* From here on a failed read of source (its error flag set) is no end of
 * the file: the library takes the two alike, so its error or warning
 * about the missing data gives way to "can't read PATH", and the call
 * jumps back. */
void watch_source_reads(struct jump_error_mgr *err, FILE *source, const char *path);

/* Calls body(job) with err's recovery point set, err being the error
 * record of every library object body uses.  body's result when it
 * returns; 0 when a library error jumped back.  The caller then destroys
 * the objects and releases what job holds: everything body changes lives
 * in *job, in the caller's frame, so nothing read after a jump is stale. */
int guarded_call(struct jump_error_mgr *err, int (*body)(void *job), void *job);

/* From here on counts in counted->bytes what the destination set on
 * cinfo hands on, without changing what it does.  counted lives as long
 * as cinfo. */
void count_destination_bytes(j_compress_ptr cinfo, struct counted_destination *counted);

/* Reads the remaining rows, top first, each at top + row * row_stride. */
void read_rows(j_decompress_ptr cinfo, unsigned char *top, size_t row_stride);

/* Writes the remaining rows, top first, each from top + row * row_stride. */
void write_rows(j_compress_ptr cinfo, unsigned char *top, size_t row_stride);

#endif /* REJPEG_JPEG_CALLS_H */
