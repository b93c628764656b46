/*
 * write_reference.cpp: writes the library's own quality-75 copy of a JPEG
 * file, the bytes rejpeg's copy of it must equal; for the tests that run
 * the packaged programs.
 *   write_reference SOURCE COPY
 */
#include <stdio.h>

#include <stdexcept>

#include "test_support.h"

int main(int argc, char **argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: write_reference SOURCE COPY\n");
    return 2;
  }
  try {
    write_file(argv[2], reference_copy(read_file(argv[1]), 75));
  } catch (const std::exception &e) {
    fprintf(stderr, "write_reference: %s\n", e.what());
    return 1;
  }
  return 0;
}
