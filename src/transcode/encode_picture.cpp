/*
 * encode_picture.cpp: current_picture into a baseline JPEG stream.
 *
 * Writing does not recover: a library error leaves the stream incomplete
 * and is reported to the caller, who ends the process without ever giving
 * the incomplete file a copy's name.
 */
#include <stdio.h>
#include <string.h>

#include "jpeg_calls.h"
#include "picture.h"

/* Everything one encoding holds, in encode_picture_file's frame (as for
 * decoding: nothing that changes lives in the frame that calls setjmp). */
struct encode_job {
  struct jpeg_compress_struct cinfo;
  struct jump_error_mgr jerr;
  FILE *outfile;
  int quality;
  struct counted_destination counted; /* the bytes handed to the stream */
};

void set_copy_parameters(struct jpeg_compress_struct *cinfo, const picture *source, int quality)
{
  /* 4. The picture as decoding left it. */
  cinfo->image_width = source->width;
  cinfo->image_height = source->height;
  cinfo->input_components = source->components;
  switch (source->components) {
  case 1: cinfo->in_color_space = JCS_GRAYSCALE; break;
  case 4: cinfo->in_color_space = JCS_CMYK; break;
  default: cinfo->in_color_space = JCS_RGB; break;
  }

  /* 5. Defaults, which depend on the colour space.  A YCCK source stays
   * YCCK; everything else takes the default JPEG colour space (YCbCr,
   * greyscale, CMYK). */
  jpeg_set_defaults(cinfo);
  if (source->source_color_space == JCS_YCCK)
    jpeg_set_colorspace(cinfo, JCS_YCCK);

  /* 6. Quality, with baseline-compatible tables. */
  jpeg_set_quality(cinfo, quality, TRUE);
}

/* Steps 1 and 3 to 9 of one encoding; a library error jumps out of here.
 * 1 when the whole stream is written. */
static int write_picture(void *context)
{
  encode_job *job = (encode_job *)context;
  struct jpeg_compress_struct *cinfo = &job->cinfo;

  /* 1. The compression object. */
  jpeg_create_compress(cinfo);
  cinfo->progress = &safe_point_progress;

  /* 3. Destination, counting what it writes (asking the stream would cost
   * a system call). */
  jpeg_stdio_dest(cinfo, job->outfile);
  count_destination_bytes(cinfo, &job->counted);

  /* 4 to 6. The picture as decoding left it, the defaults, the quality. */
  set_copy_parameters(cinfo, &current_picture, job->quality);

  /* 7. Start, writing every table. */
  jpeg_start_compress(cinfo, TRUE);

  /* 8. Rows top first, as stored. */
  write_rows(cinfo, current_picture.rows,
             (size_t)current_picture.width * current_picture.components);

  /* 9. Finish, which flushes the stream and checks it for errors. */
  jpeg_finish_compress(cinfo);
  return 1;
}

int encode_picture_file(FILE *outfile, int quality, long *size)
{
  encode_job job;
  memset(&job, 0, sizeof(job)); /* the object reads as not created yet */
  job.outfile = outfile;
  job.quality = quality;
  job.cinfo.err = jump_std_error(&job.jerr);
  int written = guarded_call(&job.jerr, write_picture, &job);
  jpeg_destroy_compress(&job.cinfo);
  *size = job.counted.bytes;
  return written;
}
