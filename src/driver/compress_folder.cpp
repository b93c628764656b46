/*
 * compress_folder.cpp: the walk over one folder.  Creates the subfolder
 * outfile, searches the folder for *.jpg and, for each file in the order
 * the search yields them, decodes it and writes the copy into outfile,
 * reporting each entry on standard output.  A copy takes its name only
 * when it is whole and on the disk, with its batch (temporary_copy.h,
 * output_folder.h).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console_texts.h"
#include "copy_dates.h"
#include "windows_calls.h"
#include "driver.h"
#include "messages.h"
#include "picture.h"
#include "console.h"
#include "held_texts.h"
#include "interrupts.h"
#include "output_folder.h"
#include "temporary_copy.h"

#define OUTPUT_FOLDER_NAME "outfile"
#define SEARCH_NAME "*.jpg"
#define COPY_QUALITY 75
#define NO_SUCH_FOLDER 3 /* ERROR_PATH_NOT_FOUND, the search error of a missing folder */

/* Copies text into a MAX_PATH buffer; 0, with nothing written, when it
 * would not fit. */
static int copy_path(char *buffer, const char *text)
{
  if (strlen(text) >= MAX_PATH)
    return 0;
  lstrcpyA(buffer, text);
  return 1;
}

/* Appends text to the path in a MAX_PATH buffer; 0, with the buffer
 * unchanged, when the result would not fit. */
static int append_path(char *buffer, const char *text)
{
  if (strlen(buffer) + strlen(text) >= MAX_PATH)
    return 0;
  lstrcatA(buffer, text);
  return 1;
}

/* Ends the run on a copy that cannot be made, the one way out for all of
 * them: the message about it (unless the library has written its own)
 * comes next to its name; then the copies already whole take their names,
 * and the status is 1, as always. */
[[noreturn]] static void end_run(const char *what, const char *path)
{
  if (what != NULL)
    print_message("%s%s\n", what, path);
  commit_copies();
  end_if_interrupted();
  send_texts();
  exit(1);
}

/* Writes current_picture, decoded from input_path, as the copy at
 * output_path, through a temporary file, which joins the batch of copies
 * waiting for their final names.  1 when the copy is whole; 0, with a
 * message, when the copy would take the name of another photo's copy, or
 * no temporary name can be had.  Any other failure ends the run and leaves an earlier copy
 * as it was. */
static int write_copy(const char *input_path, const char *output_path)
{
  FILE *copy = create_temporary_copy(output_path, input_path);
  if (copy == NULL && copy_refused_alone()) {
    print_message("can't open %s\n", output_path);
    return 0;
  }
  if (copy == NULL)
    end_run("can't open ", output_path);
  /* Checked once the temporary file is held: making it may have committed
   * the batch, and with it the previous copy. */
  if (name_given_in_this_run(output_path)) {
    discard_temporary_copy(copy);
    print_message("can't open %s\n", output_path);
    return 0;
  }
  long size = 0;
  int encoded = encode_picture_file(copy, COPY_QUALITY, &size);
  copy_outcome kept =
      encoded ? keep_temporary_copy(copy, &current_picture.dates, size) : COPY_NOT_WRITTEN;
  if (kept == COPY_KEPT)
    return 1;
  if (kept == COPY_NOT_WRITTEN)
    discard_temporary_copy(copy);
  /* The library has said why encoding failed, and a failed commit has
   * named each copy it lost. */
  end_run(encoded && kept == COPY_NOT_WRITTEN ? "can't write " : NULL, output_path);
}

/* Decodes the photo at input_path into current_picture.  The batch's
 * open copies may have taken the descriptors its opening needs: then the
 * batch gives them back (as it does for a copy that cannot be created)
 * and the photo is decoded once more.  1 when decoded; 0, with a message,
 * when not, and the run goes on, unless that commit lost copies. */
static int decode_photo(const char *input_path)
{
  int no_file_left = 0;
  if (decode_picture_file(input_path, &no_file_left))
    return 1;
  if (!no_file_left)
    return 0;
  if (make_room_for_files())
    return decode_picture_file(input_path, NULL);
  print_message("can't open %s\n", input_path);
  if (copies_were_lost()) {
    end_if_interrupted();
    send_texts();
    exit(1);
  }
  return 0;
}

/* One file of the walk: its name, then the copy and the done mark, or a
 * message on standard error.  The caller ends the line. */
static void compress_entry(const console_texts *texts, const listed_entry *entry,
                           const char *folder_prefix, const char *output_folder)
{
  const char *name = entry->name;
  char input_path[MAX_PATH];
  char output_path[MAX_PATH];
  int paths_fit = copy_path(input_path, folder_prefix) && append_path(input_path, name) &&
                  copy_path(output_path, output_folder) && append_path(output_path, name);

  print_entry_name(texts->entry, name);
  if (!paths_fit) {
    print_message("path too long (over %d bytes): %s%s\n", MAX_PATH - 1, output_folder, name);
    return;
  }
  /* A name that holds a separator (Wine lists a file of a Linux disk
   * named "..\x.jpg" as it is) names no photo of the folder: its path
   * leads to another folder's file, and its copy's out of outfile, over a
   * photo.  Where the separator is '/', no listed name holds one. */
  if (strpbrk(name, "/" PATH_SEPARATOR) != NULL) {
    print_message("can't open %s\n", input_path);
    return;
  }
  /* A name with a character the code page lacks (an older Windows, which
   * does not take the program's UTF-8 code page) reaches no photo through
   * the ANSI calls, or another photo (ć.jpg as c.jpg): it is read under no
   * name, its '?' shown where the character is. */
  if (!entry->name_whole) {
    print_message("can't open %s\n", input_path);
    return;
  }
  if (!decode_photo(input_path))
    return;
  int written = write_copy(input_path, output_path);
  release_picture_pixels();
  if (written)
    print_text("%s", texts->done);
}

/* Opens the output folder (output_folder, with its separator, of
 * output_folder_length bytes without it) for the copies, and makes sure
 * it is not the photo folder (folder_prefix) itself: 0, with a message,
 * where it is, or may be. */
static int open_output_folder(const char *folder_prefix, const char *output_folder,
                              size_t output_folder_length)
{
  begin_copies(output_folder);
  /* outfile may lead back to the photo folder itself (a link, a bind
   * mount, a FUSE view of it): every copy would replace its photo.  The
   * folder is examined as begin_copies opened it, which the copies use. */
  output_folder_answer answer = examine_output_folder(folder_prefix, output_folder);
  if (answer == THE_PHOTO_FOLDER) {
    print_message("%.*s is the photo folder itself\n", (int)output_folder_length, output_folder);
    return 0;
  }
  /* Where the program cannot tell, it never goes on. */
  if (answer != ANOTHER_FOLDER) {
    const char *why = answer == DOUBT_PROBE_TOO_LONG ? "the path of a probe file in it is too long"
                      : answer == DOUBT_PROBE_NOT_MADE
                          ? "no probe file can be made in it"
                          : "a probe file made in it can't be looked for among the photos";
    print_message("%.*s may be the photo folder itself: %s\n", (int)output_folder_length,
                  output_folder, why);
    return 0;
  }
  settle_nameless_copies(output_folder);
  return 1;
}

/* Every path built from the folder alone, each into a MAX_PATH buffer,
 * composed before anything is created, so that a folder too long for them
 * changes nothing on disk: 0 when one does not fit.  The output folder's
 * separator is appended only after the creation attempt, because
 * CreateDirectoryA takes the folder without it; there must be room for it. */
static int compose_folder_paths(const char *folder, char *search_pattern, char *folder_prefix,
                                char *output_folder)
{
  return copy_path(search_pattern, folder) &&
         append_path(search_pattern, PATH_SEPARATOR SEARCH_NAME) &&
         copy_path(folder_prefix, folder) && append_path(folder_prefix, PATH_SEPARATOR) &&
         copy_path(output_folder, folder_prefix) &&
         append_path(output_folder, OUTPUT_FOLDER_NAME) &&
         strlen(output_folder) + strlen(PATH_SEPARATOR) < MAX_PATH;
}

int compress_folder(const char *folder, int *search_error)
{
  char search_pattern[MAX_PATH];
  char folder_prefix[MAX_PATH];
  char output_folder[MAX_PATH];
  const console_texts *texts = select_console_texts();
  *search_error = 0;

  /* An empty folder name is no folder: the paths composed from it would
   * be the root's (rejpeg "$DIR" with DIR unset). */
  if (folder[0] == '\0') {
    *search_error = NO_SUCH_FOLDER;
    print_text(texts->search_error, *search_error);
    return 1;
  }

  if (!compose_folder_paths(folder, search_pattern, folder_prefix, output_folder)) {
    print_message("folder path too long: %s\n", folder);
    return 1;
  }

  if (CreateDirectoryA(output_folder, NULL))
    print_text("%s", texts->created_folder);
  /* Whether or not the folder was made, the walk goes on: when it is
   * missing the first copy cannot be opened and the run ends there. */
  size_t output_folder_length = strlen(output_folder);
  append_path(output_folder, PATH_SEPARATOR);
  if (!open_output_folder(folder_prefix, output_folder, output_folder_length))
    return 1;

  listed_entry entry;
  HANDLE search = find_first_listed(search_pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) {
    *search_error = (int)GetLastError();
    print_text(texts->search_error, *search_error);
    return 1;
  }
  print_text("%s", texts->start);
  do {
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY))
      compress_entry(texts, &entry, folder_prefix, output_folder);
    print_text("%s", texts->line_end);
    /* Between entries: after an interrupt the texts go out here, each
     * copy that took its name reported done. */
    end_if_interrupted();
    /* A wait made behind the walk that failed ends the run here, once the
     * copy that ended the batch after it is reported done. */
    if (copies_were_lost())
      end_run(NULL, NULL);
  } while (find_next_listed(search, &entry));
  FindClose(search);
  /* Leftovers of killed runs go only after a walk whose copies are all in
   * place. */
  int all_in_place = commit_copies();
  end_if_interrupted();
  if (all_in_place)
    remove_abandoned_copies(output_folder);
  return 0;
}
