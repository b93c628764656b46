/*
 * main.cpp: picks the folder (the one argument, or else the current
 * directory) and hands it to the walk.  The exit status is always 1.
 */
#include <stdio.h>
#include <string.h>

#include "windows_calls.h"
#include "driver.h"
#include "messages.h"
#include "console.h"
#include "held_texts.h"
#include "interrupts.h"
#include "picture_memory.h"
#include "temporary_copy.h"

#define NO_SUCH_FOLDER 3 /* ERROR_PATH_NOT_FOUND: not there, or (Linux) a file */
#define INVALID_NAME 123 /* ERROR_INVALID_NAME: a file, or * or ? in the name (Windows) */

/* Every argument is a folder, and the program has no options.  Where the
 * one argument asks for help or the version and names no folder, the run
 * has said so as for any folder that is not there (error 3, or 123); one
 * line on standard error then answers the question.  A folder of that
 * name is worked on like any other, and says nothing more. */
static void answer_a_question(const char *argument, int search_error)
{
  if (search_error != NO_SUCH_FOLDER && search_error != INVALID_NAME)
    return;
  if (strcmp(argument, "--version") == 0 || strcmp(argument, "-V") == 0)
    print_message("rejpeg %s\n", REJPEG_VERSION_TEXT);
#ifdef _WIN32
  else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 ||
           strcmp(argument, "/?") == 0)
    print_message("usage: rejpeg [FOLDER] (more in README.txt, beside rejpeg.exe)\n");
#else
  else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0)
    print_message("usage: rejpeg [FOLDER] (more in man rejpeg)\n");
#endif
}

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
  int search_error;
  (void)compress_folder(folder, &search_error); /* the status is 1 either way */
  end_if_interrupted();
  if (argc == 2)
    answer_a_question(argv[1], search_error);
  release_kept_picture_block();
  send_texts();
  /* 1 on every way out, a complete run too: the status has always been 1, and
   * the scripts that call the program rely on it. */
  return 1;
}
