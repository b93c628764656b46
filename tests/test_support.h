/*
 * test_support.h: what the end-to-end tests share: temporary folders and
 * files, running the program, making JPEG fixtures through libjpeg, and a
 * small reader for the markers of a JPEG file.
 */
#ifndef REJPEG_TEST_SUPPORT_H
#define REJPEG_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<unsigned char> bytes;

/* ---- files and folders ---- */

std::string make_temp_folder(void);          /* a new, empty folder */
void remove_tree(const std::string &path);   /* rm -rf */
bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);
void write_text(const std::string &path, const std::string &text);
bool path_exists(const std::string &path);   /* lstat: links count too */
void make_folder(const std::string &path);
/* Creates the nested folders of a path of exactly length bytes below base
 * (base itself exists); returns the path. */
std::string make_folder_of_length(const std::string &base, size_t length);
/* Names of the entries of a folder, sorted bytewise. */
std::vector<std::string> list_folder(const std::string &path);

/* ---- running the program ---- */

struct run_options {
  uint64_t address_space_limit = 0; /* RLIMIT_AS in bytes, 0 for none */
  bool terminal = false;            /* standard output on a pseudo-terminal */
  std::vector<std::string> env;     /* NAME=VALUE added to the environment */
};

struct run_result {
  int status = -1;  /* exit status, or -1 when killed by a signal */
  std::string out;  /* standard output */
  std::string err;  /* standard error */
};

run_result run_rejpeg(const std::vector<std::string> &args, const std::string &cwd,
                      const run_options &options = run_options());

/* Splits standard error into its lines (without the newline). */
std::vector<std::string> lines_of(const std::string &text);

/* ---- fixtures ---- */

enum fixture_kind { COLOUR, GREY, CMYK, YCCK, TWO_COMPONENTS };

struct fixture_options {
  fixture_kind kind = COLOUR;
  int width = 67, height = 45;
  int h_samp = 2, v_samp = 2;  /* luminance sampling of a colour fixture */
  bool progressive = false;
  bool arithmetic = false;
  int restart_interval = 0;    /* in MCUs */
  bool comment = false;        /* a COM marker */
  bool exif = false;           /* an APP1 Exif marker */
  int quality = 90;
};

bytes make_jpeg(const fixture_options &options);
/* Tables only: SOI, DQT, DHT, EOI. */
bytes make_tables_only_jpeg(void);

/* ---- decoding for comparisons ---- */

struct decoded {
  int width = 0, height = 0, components = 0;
  bytes pixels;
};

/* Decodes with the library's defaults; false when it fails. */
bool decode_jpeg(const bytes &file, decoded *out);

/* The library's own baseline copy at the given quality of decoded pixels,
 * in the colour space a copy is written in. */
bytes reference_copy(const bytes &source, int quality);

/* ---- markers ---- */

struct segment {
  int marker;            /* 0xD8 for SOI and so on */
  size_t offset;         /* of the 0xFF */
  bytes payload;         /* after the length field; empty for SOI, EOI, RSTn */
};

/* All markers in file order, entropy-coded data skipped (RSTn listed). */
std::vector<segment> read_markers(const bytes &file);

#endif /* REJPEG_TEST_SUPPORT_H */
