/*
 * fixtures.cpp: the JPEG files the tests are made of, and the folder of
 * every kind of entry (fixtures.h).
 */
#include "fixtures.h"

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>

/* A smooth picture with some detail, so that every component changes. */
static unsigned char sample_at(int x, int y, int c, int width, int height)
{
  int v;
  switch (c % 4) {
  // The ramp ends at 255: at width 67, x = 66 gives 66 * 255 / 66. A width of 1 would divide by
  // zero, hence the guard; the next two ramps have their own.
  case 0: v = x * 255 / (width > 1 ? width - 1 : 1); break;
  case 1: v = y * 255 / (height > 1 ? height - 1 : 1); break;
  case 2: v = (x + y) * 255 / (width + height > 2 ? width + height - 2 : 1); break;
  default: v = 200 - (x * y) % 64; break;
  }
  // Inverts whole 8 by 8 squares, such as the top left one, where both quotients are 0. Every v
  // above lies in 0 to 255 (the last case gives 137 to 200), so 255 - v does too and the cast
  // loses nothing.
  if ((x / 8 + y / 8) % 5 == 0)
    v = 255 - v; /* some edges */
  return (unsigned char)v;
}

// The order matters: jpeg_set_colorspace resets the component table, and jpeg_simple_progression
// builds its scan script from the colour space already chosen.
static void fixture_settings(j_compress_ptr cinfo, const void *context)
{
  const fixture_options &options = *(const fixture_options *)context;
  if (options.kind == YCCK)
    jpeg_set_colorspace(cinfo, JCS_YCCK);
  jpeg_set_quality(cinfo, options.quality, TRUE);
  // Only the first component's factors change; the other two keep libjpeg's default of 1 by 1, so
  // 2 and 1 here give 4:2:2.
  if (options.kind == COLOUR) {
    cinfo->comp_info[0].h_samp_factor = options.h_samp;
    cinfo->comp_info[0].v_samp_factor = options.v_samp;
  }
  if (options.progressive)
    jpeg_simple_progression(cinfo);
  cinfo->arith_code = options.arithmetic ? TRUE : FALSE;
  cinfo->restart_interval = (unsigned int)options.restart_interval;
}

static void fixture_markers(j_compress_ptr cinfo, const void *context)
{
  const fixture_options &options = *(const fixture_options *)context;
  if (options.comment) {
    const char text[] = "a comment the copy must not carry";
    jpeg_write_marker(cinfo, JPEG_COM, (const JOCTET *)text, sizeof(text) - 1);
  }
  if (options.exif) {
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif, sizeof(exif));
  }
}

bytes make_jpeg(const fixture_options &options)
{
  decoded picture;
  J_COLOR_SPACE in_space = JCS_RGB;
  picture.components = 3;
  switch (options.kind) {
  case COLOUR: break;
  case GREY:
    picture.components = 1;
    in_space = JCS_GRAYSCALE;
    break;
  case CMYK:
  // YCCK starts from the same four-channel CMYK pixels; fixture_settings then makes the library
  // store them as YCCK.
  case YCCK:
    picture.components = 4;
    in_space = JCS_CMYK;
    break;
  case TWO_COMPONENTS:
    picture.components = 2;
    // libjpeg has no colour space of two components; JCS_UNKNOWN makes it store the channels
    // unconverted.
    in_space = JCS_UNKNOWN;
    break;
  }
  picture.width = options.width;
  picture.height = options.height;
  // The cast makes the whole product size_t. The loops below fill the buffer exactly, a pixel's
  // components side by side: 67 * 45 * 3 = 9045 bytes by default.
  picture.pixels.resize((size_t)options.width * options.height * picture.components);
  size_t at = 0;
  for (int y = 0; y < options.height; y++)
    for (int x = 0; x < options.width; x++)
      for (int c = 0; c < picture.components; c++)
        picture.pixels[at++] = sample_at(x, y, c, options.width, options.height);
  return encode_to_memory(picture, in_space, {fixture_settings, fixture_markers, &options});
}

fixture_options colour(int h_samp, int v_samp)
{
  fixture_options o;
  o.h_samp = h_samp;
  o.v_samp = v_samp;
  return o;
}

fixture_options of_kind(fixture_kind kind)
{
  fixture_options o;
  o.kind = kind;
  return o;
}

bytes cut_before(const bytes &file, int marker)
{
  for (const segment &s : read_markers(file))
    if (s.marker == marker)
      return bytes(file.begin(), file.begin() + s.offset);
  return file;
}

bytes make_many_scans_jpeg(int scans)
{
  fixture_options o;
  o.progressive = true;
  bytes file = make_jpeg(o);
  /* The first scan is the DC one's first pass. */
  std::vector<segment> segments = read_markers(file);
  size_t first = 0, next = 0;
  // Stopping before the last segment guarantees that segments[i + 1], where the scan's data ends,
  // exists.
  for (size_t i = 0; i + 1 < segments.size(); i++) {
    if (segments[i].marker == 0xDA) {
      first = segments[i].offset;
      next = segments[i + 1].offset;
      break;
    }
  }
  // The slice holds the scan header and its entropy-coded data but no table segment, so each
  // repeat decodes with the Huffman table already in force.
  bytes scan(file.begin() + first, file.begin() + next);
  bytes many(file.begin(), file.begin() + next);
  // Starts at 1 because many already ends with one scan: scans = 3 adds two.
  for (int i = 1; i < scans; i++)
    many.insert(many.end(), scan.begin(), scan.end());
  many.insert(many.end(), file.begin() + next, file.end());
  return many;
}

std::vector<fixture_entry> mixed_fixtures(void)
{
  fixture_options progressive, arithmetic, restarts, markers, two;
  progressive.progressive = true;
  arithmetic.arithmetic = true;
  restarts.restart_interval = 1;
  markers.comment = markers.exif = true;
  two.kind = TWO_COMPONENTS;
  bytes a420 = make_jpeg(colour(2, 2));
  // Two thirds keeps the headers and part of the scan data, so cut.jpg is copied with a warning,
  // unlike frame.jpg and header.jpg, which end before any scan.
  bytes cut(a420.begin(), a420.begin() + a420.size() * 2 / 3);

  // The order is that of names compared in upper case: UPPER.JPG falls between two.jpg and x.jpg,
  // and '[' (0x5B) and '_' (0x5F) come after 'Z' (0x5A). Compared in lower case, those two would
  // come first.
  std::vector<fixture_entry> entries = {
      {"a420.jpg", a420, COLOUR, true, {}},
      {"arith.jpg", make_jpeg(arithmetic), COLOUR, true, {}},
      {"b422.jpg", make_jpeg(colour(2, 1)), COLOUR, true, {}},
      {"c444.jpg", make_jpeg(colour(1, 1)), COLOUR, true, {}},
      {"cmyk.jpg", make_jpeg(of_kind(CMYK)), CMYK, true, {}},
      {"cut.jpg", cut, COLOUR, true, {"Premature end of JPEG file"}},
      {"empty.jpg", {}, COLOUR, false, {"Empty input file"}},
      {"exif.jpg", make_jpeg(markers), COLOUR, true, {}},
      {"frame.jpg",
       cut_before(a420, 0xDA),
       COLOUR,
       false,
       {"Premature end of JPEG file", "Invalid JPEG file structure: missing SOS marker"}},
      {"gone.jpg", {}, COLOUR, false, {}, DANGLING_LINK},
      {"grey.jpg", make_jpeg(of_kind(GREY)), GREY, true, {}},
      {"header.jpg",
       cut_before(a420, 0xC0),
       COLOUR,
       false,
       {"Premature end of JPEG file", "JPEG datastream contains no image"}},
      {"prog.jpg", make_jpeg(progressive), COLOUR, true, {}},
      {"restart.jpg", make_jpeg(restarts), COLOUR, true, {}},
      {"tables.jpg", make_tables_only_jpeg(), COLOUR, false, {"JPEG datastream contains no image"}},
      {"text.jpg",
       {'h', 'e', 'l', 'l', 'o', '\n'},
       COLOUR,
       false,
       {"Not a JPEG file: starts with 0x68 0x65"}},
      {"two.jpg", make_jpeg(two), COLOUR, false, {"can't recompress DIR: 2 colour components"}},
      {"UPPER.JPG", make_jpeg(colour(2, 2)), COLOUR, true, {}},
      {"x.jpg", {}, COLOUR, false, {}, FOLDER},
      {"ycck.jpg", make_jpeg(of_kind(YCCK)), YCCK, true, {}},
      {"zz.jpg", make_jpeg(colour(1, 2)), COLOUR, true, {}},
      {"[b.jpg", make_jpeg(colour(2, 2)), COLOUR, true, {}},
      {"_x.jpg", make_jpeg(colour(2, 2)), COLOUR, true, {}},
  };
  return entries;
}

void write_fixtures(const std::vector<fixture_entry> &entries, const std::string &folder)
{
  for (const fixture_entry &e : entries) {
    std::string path = folder + "/" + e.name;
    switch (e.type) {
    case REGULAR_FILE: write_file(path, e.content); break;
    case FOLDER: make_folder(path); break;
    case DANGLING_LINK:
      // No entry has the target's name, so the link dangles. symlink fails where the path already
      // exists, so the folder must not hold an earlier set.
      if (symlink("nowhere.jpg", path.c_str()) != 0)
        throw std::runtime_error("can't make link " + path);
      break;
    }
  }
  // Both hold whole JPEG files, so only their names can keep them out of the search.
  write_file(folder + "/notes.txt", make_jpeg(colour(2, 2)));
  write_file(folder + "/photo.jpeg", make_jpeg(colour(2, 2)));
}

bytes make_tables_only_jpeg(void)
{
  decoded header_only; /* no pixels: tables only */
  header_only.width = header_only.height = 8;
  header_only.components = 3;
  return encode_to_memory(header_only, JCS_RGB, {nullptr, nullptr, nullptr});
}

test_photos make_photos(const photo_recipe &recipe)
{
  test_photos set;
  bytes one_picture;
  for (int i = 0; i < recipe.count; i++) {
    fixture_options o = colour(2, 2);
    o.width = recipe.width;
    o.height = recipe.height;
    if (recipe.sizes == photo_recipe::WIDER)
      o.width += i;
    if (recipe.sizes == photo_recipe::IN_ROWS) {
      o.width += i % 29;
      o.height += i / 29;
    }
    char name[256];
    snprintf(name, sizeof(name), recipe.name_format, i);
    set.names.push_back(name);
    if (recipe.sizes == photo_recipe::ONE_PICTURE) {
      if (one_picture.empty())
        one_picture = make_jpeg(o);
      set.sources.push_back(one_picture);
    } else {
      set.sources.push_back(make_jpeg(o));
    }
    if (recipe.with_copies) {
      set.copies.push_back(reference_copy(set.sources.back(), 75));
      set.earlier.push_back(reference_copy(set.sources.back(), 50));
    }
  }
  return set;
}

void write_photos(const test_photos &set, const std::string &folder)
{
  // Only the sources are written; copies and earlier stay in memory for the caller.
  for (size_t i = 0; i < set.names.size(); i++)
    write_file(folder + "/" + set.names[i], set.sources[i]);
}
