/*
 * floor.cpp: the least work a batch copy at quality 75 needs, to measure
 * rejpeg against.  For each *.jpg of the folder: decode with the library's
 * defaults straight into one buffer of the exact decoded size, encode with
 * the settings rejpeg uses (quality 75, baseline tables, defaults; a YCCK
 * source stays YCCK), write FOLDER/outfile/NAME.  No texts, no checks
 * beyond what keeps it from crashing.
 *   floor FOLDER
 */
#include <dirent.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "picture.h"

struct floor_error_mgr {
  struct jpeg_error_mgr manager;
  jmp_buf jump_buffer;
};

static void floor_error_exit(j_common_ptr cinfo)
{
  (*cinfo->err->output_message)(cinfo);
  longjmp(((floor_error_mgr *)cinfo->err)->jump_buffer, 1);
}

static void copy_file(const char *in_path, const char *out_path)
{
  struct jpeg_decompress_struct dinfo;
  struct jpeg_compress_struct cinfo;
  struct floor_error_mgr jerr;
  FILE *in = fopen(in_path, "rb");
  if (in == NULL)
    return;
  unsigned char *volatile pixels = NULL;
  dinfo.err = jpeg_std_error(&jerr.manager);
  jerr.manager.error_exit = floor_error_exit;
  if (setjmp(jerr.jump_buffer)) {
    jpeg_destroy_decompress(&dinfo);
    fclose(in);
    free(pixels);
    return;
  }
  jpeg_create_decompress(&dinfo);
  jpeg_stdio_src(&dinfo, in);
  jpeg_read_header(&dinfo, TRUE);
  jpeg_start_decompress(&dinfo);
  size_t stride = (size_t)dinfo.output_width * dinfo.output_components;
  pixels = (unsigned char *)malloc(stride * dinfo.output_height);
  if (pixels == NULL)
    longjmp(jerr.jump_buffer, 1);
  while (dinfo.output_scanline < dinfo.output_height) {
    JSAMPROW row = pixels + stride * dinfo.output_scanline;
    jpeg_read_scanlines(&dinfo, &row, 1);
  }
  jpeg_finish_decompress(&dinfo);
  int components = dinfo.output_components;
  J_COLOR_SPACE source_space = dinfo.jpeg_color_space;
  JDIMENSION width = dinfo.output_width, height = dinfo.output_height;
  jpeg_destroy_decompress(&dinfo);
  fclose(in);

  FILE *out = fopen(out_path, "wb");
  if (out == NULL) {
    free(pixels);
    return;
  }
  cinfo.err = jpeg_std_error(&jerr.manager);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  picture decoded = {width, height, pixels, components, source_space};
  set_copy_parameters(&cinfo, &decoded, 75);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels + stride * cinfo.next_scanline;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  fclose(out);
  free(pixels);
}

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: floor FOLDER\n");
    return 2;
  }
  char out_folder[4096];
  snprintf(out_folder, sizeof(out_folder), "%s/outfile", argv[1]);
  mkdir(out_folder, 0777);
  DIR *dir = opendir(argv[1]);
  if (dir == NULL)
    return 1;
  while (struct dirent *d = readdir(dir)) {
    size_t n = strlen(d->d_name);
    if (n < 4 || strcasecmp(d->d_name + n - 4, ".jpg") != 0)
      continue;
    char in_path[4096], out_path[4096];
    snprintf(in_path, sizeof(in_path), "%s/%s", argv[1], d->d_name);
    snprintf(out_path, sizeof(out_path), "%s/%s", out_folder, d->d_name);
    copy_file(in_path, out_path);
  }
  closedir(dir);
  return 0;
}
