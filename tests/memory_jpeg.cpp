/*
 * memory_jpeg.cpp: JPEG files in memory, through libjpeg with its errors
 * caught: encoding, decoding, the library's own copy of a photo, and the
 * markers of a file (memory_jpeg.h).
 */
#include "memory_jpeg.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "jpeg_calls.h"

/* The tests' own decodings and encodings fail quietly: the caller says
 * what failed. */
static void silent_message(j_common_ptr)
{
}

/* ---- encoding into memory: the one road of every file the tests make ---- */

struct memory_encoding {
  struct jpeg_compress_struct cinfo;
  struct jump_error_mgr jerr;
  const decoded *picture;
  J_COLOR_SPACE in_space;
  const encoding_hooks *hooks;
  unsigned char *buffer;
  unsigned long size;
};

/* Writes the picture (tables only when it has no pixels) with the
 * library's defaults for its colour space, then the hooks' settings and
 * markers.  1 when written; a library error jumps out of here. */
static int write_to_memory(void *context)
{
  memory_encoding *job = (memory_encoding *)context;
  const decoded &picture = *job->picture;
  J_COLOR_SPACE in_space = job->in_space;
  const encoding_hooks &hooks = *job->hooks;
  j_compress_ptr cinfo = &job->cinfo;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &job->buffer, &job->size);
  cinfo->image_width = (JDIMENSION)picture.width;
  cinfo->image_height = (JDIMENSION)picture.height;
  cinfo->input_components = picture.components;
  cinfo->in_color_space = in_space;
  jpeg_set_defaults(cinfo);
  if (hooks.settings)
    hooks.settings(cinfo, hooks.context);
  if (picture.pixels.empty()) {
    jpeg_write_tables(cinfo);
    return 1;
  }
  jpeg_start_compress(cinfo, TRUE);
  if (hooks.markers)
    hooks.markers(cinfo, hooks.context);
  write_rows(cinfo, (unsigned char *)picture.pixels.data(),
             (size_t)picture.width * picture.components);
  jpeg_finish_compress(cinfo);
  return 1;
}

bytes encode_to_memory(const decoded &picture, J_COLOR_SPACE in_space, const encoding_hooks &hooks)
{
  memory_encoding job;
  memset(&job, 0, sizeof(job));
  job.picture = &picture;
  job.in_space = in_space;
  job.hooks = &hooks;
  job.cinfo.err = jump_std_error(&job.jerr);
  job.jerr.manager.output_message = silent_message;
  bool ok = guarded_call(&job.jerr, write_to_memory, &job) != 0;
  jpeg_destroy_compress(&job.cinfo);
  bytes file;
  if (ok)
    file.assign(job.buffer, job.buffer + job.size);
  free(job.buffer);
  if (!ok)
    throw std::runtime_error("encoding into memory failed");
  return file;
}

/* ---- decoding, and the library's own copy, for comparisons ---- */

struct memory_decoding {
  struct jpeg_decompress_struct cinfo;
  struct jump_error_mgr jerr;
  const bytes *file;
  decoded *out;
  J_COLOR_SPACE *source_space;
  bool header_only;
};

/* Reads the header and, unless header_only, every row into out.  1 when
 * read; a library error jumps out of here. */
static int read_from_memory(void *context)
{
  memory_decoding *job = (memory_decoding *)context;
  j_decompress_ptr cinfo = &job->cinfo;
  const bytes &file = *job->file;
  decoded *out = job->out;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, file.data(), (unsigned long)file.size());
  jpeg_read_header(cinfo, TRUE);
  *job->source_space = cinfo->jpeg_color_space;
  if (job->header_only) {
    out->width = (int)cinfo->image_width;
    out->height = (int)cinfo->image_height;
    return 1;
  }
  jpeg_start_decompress(cinfo);
  out->width = (int)cinfo->output_width;
  out->height = (int)cinfo->output_height;
  out->components = cinfo->output_components;
  size_t stride = (size_t)out->width * out->components;
  out->pixels.assign(stride * out->height, 0);
  read_rows(cinfo, out->pixels.data(), stride);
  jpeg_finish_decompress(cinfo);
  return 1;
}

/* Decodes the file, or with header_only reads just its header (width and
 * height of the frame); false when the library fails. */
static bool decode_with_space(const bytes &file, decoded *out, J_COLOR_SPACE *source_space,
                              bool header_only)
{
  memory_decoding job;
  memset(&job, 0, sizeof(job));
  job.file = &file;
  job.out = out;
  job.source_space = source_space;
  job.header_only = header_only;
  job.cinfo.err = jump_std_error(&job.jerr);
  job.jerr.manager.output_message = silent_message;
  bool ok = guarded_call(&job.jerr, read_from_memory, &job) != 0;
  jpeg_destroy_decompress(&job.cinfo);
  return ok;
}

uint64_t declared_pixels(const bytes &file)
{
  decoded header;
  J_COLOR_SPACE space;
  if (!decode_with_space(file, &header, &space, true))
    return 0;
  return (uint64_t)(uint32_t)header.width * (uint32_t)header.height;
}

bool decode_jpeg(const bytes &file, decoded *out)
{
  J_COLOR_SPACE space;
  return decode_with_space(file, out, &space, false);
}

struct reference_settings {
  J_COLOR_SPACE source_space;
  int quality;
};

static void apply_reference_settings(j_compress_ptr cinfo, const void *context)
{
  const reference_settings &settings = *(const reference_settings *)context;
  if (settings.source_space == JCS_YCCK)
    jpeg_set_colorspace(cinfo, JCS_YCCK);
  jpeg_set_quality(cinfo, settings.quality, TRUE);
}

bytes reference_copy(const bytes &source, int quality)
{
  decoded picture;
  reference_settings settings = {JCS_UNKNOWN, quality};
  if (!decode_with_space(source, &picture, &settings.source_space, false))
    throw std::runtime_error("reference: source does not decode");
  J_COLOR_SPACE in_space = picture.components == 1   ? JCS_GRAYSCALE
                           : picture.components == 4 ? JCS_CMYK
                                                     : JCS_RGB;
  return encode_to_memory(picture, in_space, {apply_reference_settings, nullptr, &settings});
}

/* ---- markers ---- */

std::vector<segment> read_markers(const bytes &file)
{
  std::vector<segment> segments;
  size_t i = 0, n = file.size();
  while (i + 1 < n) {
    if (file[i] != 0xFF) {
      i++;
      continue;
    }
    int marker = file[i + 1];
    if (marker == 0xFF) { /* fill byte */
      i++;
      continue;
    }
    segment s;
    s.marker = marker;
    s.offset = i;
    bool standalone =
        marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
    i += 2;
    if (!standalone && i + 2 <= n) {
      size_t length = ((size_t)file[i] << 8) | file[i + 1];
      size_t end = std::min(n, i + length);
      s.payload.assign(file.begin() + i + 2, file.begin() + std::max(i + 2, end));
      i = end;
    }
    segments.push_back(s);
    if (marker == 0xD9)
      break;
    if (marker == 0xDA || (marker >= 0xD0 && marker <= 0xD7)) {
      /* Entropy-coded data: stuffed zeros and fill bytes are not markers. */
      while (i + 1 < n && !(file[i] == 0xFF && file[i + 1] != 0x00 && file[i + 1] != 0xFF))
        i++;
    }
  }
  return segments;
}
