/*
 * make_fixtures.cpp: writes the end-to-end tests' fixture folder, for runs
 * outside the tests (memory checking, fuzzer seeds).
 *   make_fixtures FOLDER
 */
#include <stdio.h>
#include <sys/stat.h>

#include "test_support.h"

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: make_fixtures FOLDER\n");
    return 2;
  }
  mkdir(argv[1], 0777);
  write_fixtures(mixed_fixtures(), argv[1]);
  return 0;
}
