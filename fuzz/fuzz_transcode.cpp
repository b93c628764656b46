/*
 * fuzz_transcode.cpp: libFuzzer target for one file's road through the
 * program: the input is written to a file, decoded by decode_picture_file
 * and, when that succeeds, written again by encode_picture_file, exactly as
 * the walk does it.
 *
 * Inputs whose frame header declares more than 256K pixels are passed over
 * before decoding: the program decodes them too, but at a cost that only
 * slows the search down (the search drifts towards large frames of made-up
 * data, which are slow to decode and add nothing; the end-to-end tests
 * cover huge frames).
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "picture.h"

static char input_path[64];
static char output_path[64];

struct quiet_error_mgr {
  struct jpeg_error_mgr manager;
  jmp_buf jump_buffer;
};

static void quiet_error_exit(j_common_ptr cinfo)
{
  longjmp(((quiet_error_mgr *)cinfo->err)->jump_buffer, 1);
}

static void quiet_message(j_common_ptr) {}

/* The frame's pixel count, or 0 when the header does not read. */
static uint64_t declared_pixels(const uint8_t *data, size_t size)
{
  struct jpeg_decompress_struct cinfo;
  struct quiet_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr.manager);
  jerr.manager.error_exit = quiet_error_exit;
  jerr.manager.output_message = quiet_message;
  if (setjmp(jerr.jump_buffer)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  uint64_t pixels = (uint64_t)cinfo.image_width * cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return pixels;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  snprintf(input_path, sizeof(input_path), "/tmp/rejpeg-fuzz-%d.jpg", (int)getpid());
  snprintf(output_path, sizeof(output_path), "/tmp/rejpeg-fuzz-%d-copy.jpg", (int)getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (declared_pixels(data, size) > (256u << 10))
    return 0;
  FILE *f = fopen(input_path, "wb");
  if (f == NULL)
    abort();
  if (size > 0 && fwrite(data, 1, size, f) != size)
    abort();
  fclose(f);
  if (decode_picture_file(input_path)) {
    encode_picture_file(output_path, 75);
    free(current_picture.pixels);
    current_picture.pixels = NULL;
  }
  return 0;
}
