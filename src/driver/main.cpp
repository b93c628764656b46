/*
 * main.cpp: picks the folder (the one argument, or else the current
 * directory) and hands it to the walk.  The exit status is always 1.
 */
#include <stdio.h>

#include "windows_calls.h"
#include "driver.h"
#include "messages.h"
#include "console.h"
#include "interrupts.h"
#include "picture_memory.h"
#include "temporary_copy.h"

int main(int argc, char **argv)
{
  char current_directory[MAX_PATH];
  const char *folder;

  if (argc == 2) {
    folder = argv[1];
  } else {
    /* No argument, or more than one: the current directory. */
    DWORD length = GetCurrentDirectoryA(MAX_PATH, current_directory);
    if (length == 0) {
      print_message("can't get the current directory\n");
      return 1;
    }
    if (length >= MAX_PATH) {
      print_message("current directory too long (over %d bytes)\n", MAX_PATH - 1);
      return 1;
    }
    folder = current_directory;
  }
  prepare_console();
  prepare_interrupts(end_copies_on_interrupt, report_copies_in_doubt);
  prepare_picture_heap();
  (void)compress_folder(folder); /* the status is 1 either way */
  end_if_interrupted();
  release_kept_picture_block();
  /* 1 on every way out, a complete run too: the status has always been 1, and
   * the scripts that call the program rely on it. */
  return 1;
}
