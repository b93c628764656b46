/*
 * fuzz_transcode.cpp: libFuzzer target for one file's road through the
 * program: the input is written to a file, decoded by decode_picture_file
 * and, when that succeeds, written again by encode_picture_file, as the walk
 * does it (into a plain file rather than through a temporary one).
 *
 * Inputs whose frame header declares more than 256K pixels are passed over
 * before decoding: the program decodes them too, but at a cost that only
 * slows the search down (the search drifts towards large frames of made-up
 * data, which are slow to decode and add nothing; the end-to-end tests
 * cover huge frames).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "picture.h"
#include "test_support.h"

static char input_path[64];
static char output_path[64];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  snprintf(input_path, sizeof(input_path), "/tmp/rejpeg-fuzz-%d.jpg", (int)getpid());
  snprintf(output_path, sizeof(output_path), "/tmp/rejpeg-fuzz-%d-copy.jpg", (int)getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (declared_pixels(bytes(data, data + size)) > (256u << 10))
    return 0;
  FILE *f = fopen(input_path, "wb");
  if (f == NULL)
    abort();
  if (size > 0 && fwrite(data, 1, size, f) != size)
    abort();
  fclose(f);
  if (decode_picture_file(input_path, NULL)) {
    FILE *copy = fopen(output_path, "wb");
    if (copy == NULL || !encode_picture_file(copy, 75))
      abort(); /* a copy that cannot be written here is the machine's fault */
    fclose(copy);
    release_picture_pixels();
  }
  return 0;
}
