/*
 * compress_folder.cpp: the walk over one folder.  Creates the subfolder
 * outfile, searches the folder for *.jpg and, for each file in the order
 * the search yields them, decodes it and writes the copy into outfile,
 * reporting each entry on standard output.  A copy takes its name only
 * when it is whole (temporary_copy.h).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console_texts.h"
#include "dir_api.h"
#include "driver.h"
#include "picture.h"
#include "temporary_copy.h"

#define OUTPUT_FOLDER_NAME "outfile"
#define SEARCH_NAME "*.jpg"
#define COPY_QUALITY 75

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

/* Ends the process after a failed write, leaving no incomplete file. */
[[noreturn]] static void abandon_copy(FILE *copy, const char *temporary_path)
{
  if (!discard_temporary_copy(copy, temporary_path))
    fprintf(stderr, "can't remove incomplete %s\n", temporary_path);
  exit(1);
}

/* Writes current_picture as the copy at output_path, through its
 * temporary file.  Returns only when the copy is in place; any failure
 * ends the process and leaves an earlier copy as it was. */
static void write_copy(const char *output_path, const char *temporary_path)
{
  FILE *copy = create_temporary_copy(temporary_path);
  if (copy == NULL) {
    fprintf(stderr, "can't open %s\n", output_path);
    exit(1);
  }
  if (!encode_picture_file(copy, COPY_QUALITY))
    abandon_copy(copy, temporary_path); /* the library has written its message */
  if (!force_temporary_copy(copy)) {
    fprintf(stderr, "can't write %s\n", output_path);
    abandon_copy(copy, temporary_path);
  }
  if (!replace_with_temporary_copy(copy, temporary_path, output_path)) {
    fprintf(stderr, "can't open %s\n", output_path);
    abandon_copy(copy, temporary_path);
  }
}

/* One file of the walk: its name, then the copy and the done mark, or a
 * message on standard error.  The caller ends the line. */
static void compress_entry(const console_texts *texts, const char *name, const char *folder_prefix,
                           const char *output_folder)
{
  char input_path[MAX_PATH];
  char output_path[MAX_PATH];
  char temporary_path[MAX_PATH];
  int paths_fit = copy_path(input_path, folder_prefix) && append_path(input_path, name) &&
                  copy_path(output_path, output_folder) && append_path(output_path, name) &&
                  compose_temporary_path(temporary_path, output_folder, name);

  printf(texts->entry, name);
  if (!paths_fit) {
    fprintf(stderr, "path too long (over %d bytes): %s%s\n", MAX_PATH - 1, output_folder, name);
    return;
  }
  if (!decode_picture_file(input_path))
    return;
  write_copy(output_path, temporary_path);
  release_picture_pixels();
  printf("%s", texts->done);
}

/* 1 when name ends in suffix, letter case aside. */
static int ends_with(const char *name, const char *suffix)
{
  size_t n = strlen(name), m = strlen(suffix);
  if (n < m)
    return 0;
  for (size_t i = 0; i < m; i++) {
    char a = name[n - m + i], b = suffix[i];
    if (a != b && !(a >= 'A' && a <= 'Z' && a - 'A' + 'a' == b))
      return 0;
  }
  return 1;
}

/* Temporary files that runs killed outright left in the output folder go
 * at the end of a complete walk; one another run is writing stays. */
static void remove_abandoned_copies(const char *output_folder)
{
  char pattern[MAX_PATH];
  char path[MAX_PATH];
  if (!copy_path(pattern, output_folder) || !append_path(pattern, "*" TEMPORARY_COPY_SUFFIX))
    return;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    /* Windows matches short 8.3 names too: only the program's own names. */
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        ends_with(entry.cFileName, TEMPORARY_COPY_SUFFIX) && copy_path(path, output_folder) &&
        append_path(path, entry.cFileName))
      remove_abandoned_copy(path);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

int compress_folder(const char *folder)
{
  char search_pattern[MAX_PATH];
  char folder_prefix[MAX_PATH];
  char output_folder[MAX_PATH];
  const console_texts *texts = select_console_texts();

  /* Every path built from the folder alone is composed before anything is
   * created, so a folder too long for them changes nothing on disk.  The
   * output folder's separator is appended only after the creation attempt,
   * because CreateDirectoryA takes the folder without it. */
  if (!copy_path(search_pattern, folder) ||
      !append_path(search_pattern, PATH_SEPARATOR SEARCH_NAME) ||
      !copy_path(folder_prefix, folder) || !append_path(folder_prefix, PATH_SEPARATOR) ||
      !copy_path(output_folder, folder_prefix) || !append_path(output_folder, OUTPUT_FOLDER_NAME) ||
      strlen(output_folder) + strlen(PATH_SEPARATOR) >= MAX_PATH) {
    fprintf(stderr, "folder path too long: %s\n", folder);
    return 1;
  }

  if (CreateDirectoryA(output_folder, NULL))
    printf("%s", texts->created_folder);
  /* Whether or not the folder was made, the walk goes on: when it is
   * missing the first copy cannot be opened and the run ends there. */
  append_path(output_folder, PATH_SEPARATOR);

  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(search_pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) {
    printf(texts->search_error, (int)GetLastError());
    return 1;
  }
  printf("%s", texts->start);
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      compress_entry(texts, entry.cFileName, folder_prefix, output_folder);
    printf("%s", texts->line_end);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  remove_abandoned_copies(output_folder);
  return 0;
}
