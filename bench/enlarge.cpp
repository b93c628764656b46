/*
 * enlarge.cpp: makes the benchmark's scaling set, one photo resampled
 * (bilinear) to about the given number of megapixels, same aspect ratio,
 * written as a 4:2:0 JPEG at quality 90; or, given WIDTHxHEIGHT, to exactly
 * that size (the tiny photos of the many-files sets).
 *   enlarge IN.jpg MEGAPIXELS|WIDTHxHEIGHT OUT.jpg
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

#include <vector>

// Decodes the whole photo into memory, settles the output size from its dimensions, then computes
// and compresses one output row at a time, so only the source is held in full. One error manager
// serves the decoder and then the encoder; being the library's standard one, it ends the process
// on a fatal error.
int main(int argc, char **argv)
{
  if (argc != 4) {
    fprintf(stderr, "usage: enlarge IN.jpg MEGAPIXELS|WIDTHxHEIGHT OUT.jpg\n");
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  if (in == NULL) {
    fprintf(stderr, "can't open %s\n", argv[1]);
    return 1;
  }
  struct jpeg_decompress_struct dinfo;
  struct jpeg_error_mgr jerr;
  dinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&dinfo);
  jpeg_stdio_src(&dinfo, in);
  jpeg_read_header(&dinfo, TRUE);
  // Set between reading the header, which fills in the defaults, and starting: the buffer and the
  // blending count on three bytes a pixel.
  dinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&dinfo);
  int w = (int)dinfo.output_width, h = (int)dinfo.output_height;
  std::vector<unsigned char> src((size_t)w * h * 3);
  while (dinfo.output_scanline < dinfo.output_height) {
    JSAMPROW row = src.data() + (size_t)w * 3 * dinfo.output_scanline;
    jpeg_read_scanlines(&dinfo, &row, 1);
  }
  jpeg_finish_decompress(&dinfo);
  jpeg_destroy_decompress(&dinfo);
  fclose(in);

  double scale_x, scale_y;
  int W, H;
  // A plain "24" converts only one number and falls through to megapixels.
  if (sscanf(argv[2], "%dx%d", &W, &H) == 2 && W > 0 && H > 0) {
    scale_x = (double)W / w;
    scale_y = (double)H / h;
  } else {
    // Area grows with the square of the scale: 6000x4000 asked for 96 megapixels gives sqrt(4) =
    // 2, so 12000x8000.
    scale_x = scale_y = sqrt(atof(argv[2]) * 1e6 / ((double)w * h));
    W = (int)lround(w * scale_x);
    H = (int)lround(h * scale_y);
  }
  FILE *out = fopen(argv[3], "wb");
  if (out == NULL) {
    fprintf(stderr, "can't open %s\n", argv[3]);
    return 1;
  }
  struct jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = W;
  cinfo.image_height = H;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space already set, and comes before the quality, which it would reset.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row((size_t)W * 3);
  for (int y = 0; y < H; y++) {
    // Maps pixel centres, not corners: at scale 2, row 0 falls at -0.25 (clamped to source row 0)
    // and row 1 at 0.25, a quarter of the way to source row 1.
    double sy = (y + 0.5) / scale_y - 0.5;
    // On the last source row y1 equals y0, so nothing past the buffer is read.
    int y0 = sy < 0 ? 0 : (int)sy, y1 = y0 + 1 < h ? y0 + 1 : h - 1;
    double fy = sy - y0 < 0 ? 0 : sy - y0;
    for (int x = 0; x < W; x++) {
      double sx = (x + 0.5) / scale_x - 0.5;
      int x0 = sx < 0 ? 0 : (int)sx, x1 = x0 + 1 < w ? x0 + 1 : w - 1;
      double fx = sx - x0 < 0 ? 0 : sx - x0;
      for (int c = 0; c < 3; c++) {
        double top =
            src[((size_t)y0 * w + x0) * 3 + c] * (1 - fx) + src[((size_t)y0 * w + x1) * 3 + c] * fx;
        double bottom =
            src[((size_t)y1 * w + x0) * 3 + c] * (1 - fx) + src[((size_t)y1 * w + x1) * 3 + c] * fx;
        // The weights are within 0 to 1 and sum to 1, so the result needs no clamping to a byte.
        row[(size_t)x * 3 + c] = (unsigned char)lround(top * (1 - fy) + bottom * fy);
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  fclose(out);
  printf("%s: %dx%d\n", argv[3], W, H);
  return 0;
}
