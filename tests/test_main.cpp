/*
 * test_main.cpp: runs the end-to-end tests against the program named after
 * "--", word by word, or against the native build:
 *   e2e_test [GTEST_FLAGS] [-- COMMAND...]
 * CTest hands each build's command over as such a list, so that no path
 * is ever split on its spaces.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "test_support.h"

int main(int argc, char **argv)
{
  testing::InitGoogleTest(&argc, argv);
  std::vector<std::string> command;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  set_program_command(command);
  return RUN_ALL_TESTS();
}
