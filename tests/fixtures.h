/*
 * fixtures.h: the JPEG files the tests are made of, made through libjpeg in
 * memory, and a folder holding every kind of entry the walk meets.
 */
#ifndef REJPEG_FIXTURES_H
#define REJPEG_FIXTURES_H

#include <string>
#include <vector>

#include "memory_jpeg.h"
#include "test_files.h"

enum fixture_kind { COLOUR, GREY, CMYK, YCCK, TWO_COMPONENTS };

struct fixture_options {
  fixture_kind kind = COLOUR;
  int width = 67, height = 45;
  int h_samp = 2, v_samp = 2; /* luminance sampling of a colour fixture */
  bool progressive = false;
  bool arithmetic = false;
  int restart_interval = 0; /* in MCUs */
  bool comment = false;     /* a COM marker */
  bool exif = false;        /* an APP1 Exif marker */
  int quality = 90;
};

bytes make_jpeg(const fixture_options &options);
fixture_options colour(int h_samp, int v_samp);
fixture_options of_kind(fixture_kind kind);
/* The file up to (not including) its first marker of this type. */
bytes cut_before(const bytes &file, int marker);
/* A small progressive file whose first scan is repeated until there are
 * scans of them: slow to decode, whatever the machine. */
bytes make_many_scans_jpeg(int scans);
/* Tables only: SOI, DQT, DHT, EOI. */
bytes make_tables_only_jpeg(void);

/* The photos of a test that copies many: each small, each its own bytes
 * (or all one picture), with the library's own copy of each at quality 75
 * and a whole earlier copy (at quality 50) where asked for. */
struct test_photos {
  std::vector<std::string> names; /* in the order of the walk */
  std::vector<bytes> sources, copies, earlier;
};
struct photo_recipe {
  int count;
  const char *name_format;   /* printf, of the photo's number: "p%03d.jpg" */
  int width = 8, height = 8; /* the first photo's size */
  enum {
    WIDER,      /* each a pixel wider than the one before */
    IN_ROWS,    /* widths 8 to 36, then a pixel taller: for hundreds */
    ONE_PICTURE /* all one picture */
  } sizes = WIDER;
  bool with_copies = true; /* the copies and earlier copies too */
};
test_photos make_photos(const photo_recipe &recipe);
/* Writes the photos into folder. */
void write_photos(const test_photos &set, const std::string &folder);

/* What an entry of the fixture folder is on disk. */
enum entry_type {
  REGULAR_FILE,  /* content is its bytes */
  FOLDER,        /* a subfolder whose name matches */
  DANGLING_LINK, /* a symbolic link to nothing: the search does not list it */
};

/* One entry of the fixture folder and what the program does with it. */
struct fixture_entry {
  std::string name;
  bytes content;
  fixture_kind kind; /* of the copy */
  bool copied;
  std::vector<std::string> messages; /* standard error; DIR stands for the path */
  entry_type type = REGULAR_FILE;
};

/* A folder with every kind of entry the walk meets, in the order the
 * search yields them: colour in each sampling, greyscale, CMYK, YCCK,
 * progressive, arithmetic-coded, with restart markers, with comment and
 * Exif markers, an upper-case name, files that do not decode, a subfolder
 * and a link that leads nowhere. */
std::vector<fixture_entry> mixed_fixtures(void);
/* Writes them into folder, with notes.txt and photo.jpeg, which the search
 * must not yield. */
void write_fixtures(const std::vector<fixture_entry> &entries, const std::string &folder);

#endif /* REJPEG_FIXTURES_H */
