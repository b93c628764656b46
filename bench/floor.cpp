/*
 * floor.cpp: the least work a batch copy at quality 75 needs, to measure
 * rejpeg against.  It takes the entries in the order rejpeg does (the same
 * directory calls), sets the heap up and takes its picture blocks as rejpeg
 * does (on Windows one kept from photo to photo), decodes each *.jpg with
 * the library's defaults straight into one buffer of the decoded size (and
 * 31 bytes to place the rows as rejpeg does), encodes it with the settings
 * rejpeg uses and writes FOLDER/outfile/NAME.
 * No texts, no checks beyond what keeps it from crashing.  Built for Linux
 * and, linked like rejpeg.exe, for Windows (floor.exe).  With --durable it
 * writes each copy as rejpeg does (temporary_copy.h): that part of rejpeg's
 * cost is then measured apart from the library's work.  With --safe
 * (Linux) it is the plain program that keeps the same promise, the
 * benchmark's second floor: every copy written to a temporary name
 * (NAME.tmp), then one syncfs, every rename, and the folder forced.
 *   floor [--durable | --safe] FOLDER
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "windows_calls.h"
#include "jpeg_calls.h"
#include "picture.h"
#include "picture_memory.h"
#include "output_folder.h"
#include "temporary_copy.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

/* --safe: the names written under a temporary name, one after another,
 * each ending in its '\0'. */
static char *safe_names = NULL;
static size_t safe_used = 0, safe_room = 0;

static void note_safe_name(const char *path)
{
  size_t n = strlen(path) + 1;
  if (safe_used + n > safe_room) {
    size_t room = safe_room ? 2 * safe_room : 1 << 20;
    while (safe_used + n > room)
      room *= 2;
    char *grown = (char *)realloc(safe_names, room);
    if (grown == NULL)
      return;
    safe_names = grown;
    safe_room = room;
  }
  memcpy(safe_names + safe_used, path, n);
  safe_used += n;
}

/* The safe program's commit: one syncfs, every rename, the folder
 * forced. */
static void commit_safe_copies(const char *out_folder)
{
#ifndef _WIN32
  int folder = open(out_folder, O_RDONLY | O_DIRECTORY);
  if (folder < 0 || syncfs(folder) != 0)
    return;
  for (size_t at = 0; at < safe_used; at += strlen(safe_names + at) + 1) {
    char temporary[MAX_PATH];
    if (snprintf(temporary, sizeof(temporary), "%s.tmp", safe_names + at) < (int)sizeof(temporary))
      rename(temporary, safe_names + at);
  }
  fsync(folder);
  close(folder);
#else
  (void)out_folder;
#endif
}

/* One decoding, in decode_file's frame. */
struct floor_decoding {
  struct jpeg_decompress_struct dinfo;
  struct jump_error_mgr jerr;
  FILE *in;
  picture *decoded; /* pixels is NULL until the buffer is had */
};

static int read_picture(void *context)
{
  floor_decoding *job = (floor_decoding *)context;
  struct jpeg_decompress_struct *dinfo = &job->dinfo;
  picture *decoded = job->decoded;
  jpeg_create_decompress(dinfo);
  jpeg_stdio_src(dinfo, job->in);
  jpeg_read_header(dinfo, TRUE);
  jpeg_start_decompress(dinfo);
  size_t stride = (size_t)dinfo->output_width * dinfo->output_components;
  size_t size = stride * dinfo->output_height;
  /* Room to place the rows as rejpeg does, where the library's stores go
   * through the cache. */
  decoded->pixels = obtain_picture_block(size + 31);
  if (decoded->pixels == NULL)
    return 0;
  decoded->rows = place_rows(decoded->pixels, size + 31, size);
  read_rows(dinfo, decoded->rows, stride);
  jpeg_finish_decompress(dinfo);
  decoded->width = dinfo->output_width;
  decoded->height = dinfo->output_height;
  decoded->components = dinfo->output_components;
  decoded->source_color_space = dinfo->jpeg_color_space;
  return 1;
}

/* 1 with the picture decoded into a new exact-size buffer, 0 when the file
 * does not open or decode. */
static int decode_file(const char *path, picture *decoded)
{
  floor_decoding job;
  memset(&job, 0, sizeof(job));
  job.decoded = decoded;
  decoded->pixels = NULL;
  decoded->dates.known = 0;
  if ((job.in = fopen(path, "rb")) == NULL)
    return 0;
  job.dinfo.err = jump_std_error(&job.jerr);
  int ok = guarded_call(&job.jerr, read_picture, &job);
  jpeg_destroy_decompress(&job.dinfo);
  fclose(job.in);
  if (!ok) {
    release_picture_block(decoded->pixels);
    decoded->pixels = NULL;
  }
  return ok;
}

/* Writes the copy at path; durable, the way rejpeg writes it: through a
 * temporary file, committed with its batch (forced to the disk, then
 * given its name). */
static void encode_file(const picture *decoded, const char *path, const char *in_path, int durable,
                        int safe)
{
  struct jpeg_compress_struct cinfo;
  struct jpeg_error_mgr jerr;
  char temporary[MAX_PATH];
  if (safe && snprintf(temporary, sizeof(temporary), "%s.tmp", path) >= (int)sizeof(temporary))
    return;
  FILE *out = durable ? create_temporary_copy(path, in_path) : fopen(safe ? temporary : path, "wb");
  if (out == NULL)
    return;
  if (safe)
    note_safe_name(path);
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  counted_destination counted;
  count_destination_bytes(&cinfo, &counted);
  set_copy_parameters(&cinfo, decoded, 75);
  jpeg_start_compress(&cinfo, TRUE);
  write_rows(&cinfo, decoded->rows, (size_t)decoded->width * decoded->components);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (!durable)
    fclose(out);
  else if (keep_temporary_copy(out, &decoded->dates, counted.bytes) == COPY_NOT_WRITTEN)
    discard_temporary_copy(out);
}

int main(int argc, char **argv)
{
  int durable = argc == 3 && strcmp(argv[1], "--durable") == 0;
  int safe = argc == 3 && strcmp(argv[1], "--safe") == 0;
  if (argc != 2 + durable + safe) {
    fprintf(stderr, "usage: floor [--durable | --safe] FOLDER\n");
    return 2;
  }
  const char *folder = argv[1 + durable + safe];
  char pattern[MAX_PATH], out_folder[MAX_PATH], out_prefix[MAX_PATH];
  if (snprintf(pattern, sizeof(pattern), "%s" PATH_SEPARATOR "*.jpg", folder) >=
          (int)sizeof(pattern) ||
      snprintf(out_folder, sizeof(out_folder), "%s" PATH_SEPARATOR "outfile", folder) >=
          (int)sizeof(out_folder) ||
      snprintf(out_prefix, sizeof(out_prefix), "%s" PATH_SEPARATOR, out_folder) >=
          (int)sizeof(out_prefix))
    return 2;
  prepare_picture_heap();
  CreateDirectoryA(out_folder, NULL);
  if (durable)
    begin_copies(out_prefix);
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE)
    return 1;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      continue;
    char in_path[MAX_PATH], out_path[MAX_PATH];
    if (snprintf(in_path, sizeof(in_path), "%s" PATH_SEPARATOR "%s", folder, entry.cFileName) >=
            (int)sizeof(in_path) ||
        snprintf(out_path, sizeof(out_path), "%s%s", out_prefix, entry.cFileName) >=
            (int)sizeof(out_path))
      continue;
    picture picture;
    if (!decode_file(in_path, &picture))
      continue;
    encode_file(&picture, out_path, in_path, durable, safe);
    release_picture_block(picture.pixels);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  if (durable)
    commit_copies();
  if (safe)
    commit_safe_copies(out_folder);
  release_kept_picture_block();
  return 0;
}
