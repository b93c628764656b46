/*
 * encode_picture.cpp: current_picture into a new baseline JPEG file.
 *
 * Writing does not recover: any failure ends the process with status 1.
 * Before it does, the incomplete copy is removed, so that the output
 * folder only ever holds whole copies.
 */
#include <stdio.h>
#include <stdlib.h>

#include "picture.h"

struct encode_error_mgr {
  struct jpeg_error_mgr manager; /* first, so the library's pointer is ours too */
  FILE *outfile;                 /* the copy being written, NULL until opened */
  const char *path;              /* its path, for removing it */
};

static void remove_incomplete_copy(const char *path)
{
  if (remove(path) != 0)
    fprintf(stderr, "can't remove incomplete %s\n", path);
}

/* Ends the process after a failed write, leaving no partial copy. */
static void abandon_copy(encode_error_mgr *err)
{
  if (err->outfile != NULL) {
    fclose(err->outfile);
    remove_incomplete_copy(err->path);
  }
  exit(1);
}

static void encode_error_exit(j_common_ptr cinfo)
{
  encode_error_mgr *err = (encode_error_mgr *)cinfo->err;
  (*cinfo->err->output_message)(cinfo);
  jpeg_destroy(cinfo);
  abandon_copy(err);
}

void set_copy_parameters(struct jpeg_compress_struct *cinfo, const picture *source, int quality)
{
  /* 4. The picture as decoding left it. */
  cinfo->image_width = source->width;
  cinfo->image_height = source->height;
  cinfo->input_components = source->components;
  switch (source->components) {
  case 1:
    cinfo->in_color_space = JCS_GRAYSCALE;
    break;
  case 4:
    cinfo->in_color_space = JCS_CMYK;
    break;
  default:
    cinfo->in_color_space = JCS_RGB;
    break;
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

void encode_picture_file(const char *path, int quality)
{
  struct jpeg_compress_struct cinfo;
  struct encode_error_mgr jerr;
  JSAMPROW row_pointer[1];
  size_t row_stride;

  /* 1. Error handling, compression object. */
  cinfo.err = jpeg_std_error(&jerr.manager);
  jerr.manager.error_exit = encode_error_exit;
  jerr.outfile = NULL;
  jerr.path = path;
  jpeg_create_compress(&cinfo);

  /* 2. Create or truncate the copy. */
  if ((jerr.outfile = fopen(path, "wb")) == NULL) {
    fprintf(stderr, "can't open %s\n", path);
    exit(1);
  }

  /* 3. Destination. */
  jpeg_stdio_dest(&cinfo, jerr.outfile);

  /* 4 to 6. The picture as decoding left it, the defaults, the quality. */
  set_copy_parameters(&cinfo, &current_picture, quality);

  /* 7. Start, writing every table. */
  jpeg_start_compress(&cinfo, TRUE);

  /* 8. Rows top first, as stored. */
  row_stride = (size_t)current_picture.width * current_picture.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    row_pointer[0] = current_picture.pixels + (size_t)cinfo.next_scanline * row_stride;
    jpeg_write_scanlines(&cinfo, row_pointer, 1);
  }

  /* 9. Finish (which flushes and checks the stream), close, destroy. */
  jpeg_finish_compress(&cinfo);
  if (fclose(jerr.outfile) != 0) {
    fprintf(stderr, "can't write %s\n", path);
    jpeg_destroy_compress(&cinfo);
    remove_incomplete_copy(path);
    exit(1);
  }
  jpeg_destroy_compress(&cinfo);
}
