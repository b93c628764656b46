/*
 * test_support.h: what the end-to-end tests share: temporary folders and
 * files, running the program, making JPEG fixtures through libjpeg, and a
 * small reader for the markers of a JPEG file.
 */
#ifndef REJPEG_TEST_SUPPORT_H
#define REJPEG_TEST_SUPPORT_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

typedef std::vector<unsigned char> bytes;

/* ---- files and folders ---- */

std::string make_temp_folder(void);        /* a new, empty folder */
void remove_tree(const std::string &path); /* rm -rf */
bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);
void write_text(const std::string &path, const std::string &text);
bool path_exists(const std::string &path); /* lstat: links count too */
void make_folder(const std::string &path);
/* Creates the nested folders of a path of exactly length bytes below base
 * (base itself exists); returns the path. */
std::string make_folder_of_length(const std::string &base, size_t length);
/* Names of the entries of a folder, sorted bytewise. */
std::vector<std::string> list_folder(const std::string &path);

/* ---- the build under test ---- */

/* The command that runs the program, one word each, the program's file
 * last (for example env, its settings, wine, rejpeg.exe); words are never
 * split further.  Without one the tests run the native build. */
void set_program_command(const std::vector<std::string> &words);
/* True when the tests run the Windows program (the command's last word
 * ends in .exe), under Wine: backslash paths on drive Z:, \r\n line ends. */
bool testing_windows_build(void);
/* True when the program under test is the sanitizer build, which cannot run
 * with its address space limited. */
bool testing_sanitized_build(void);
/* A path of this machine as the program names it. */
std::string program_path(const std::string &path);
/* The program's path separator. */
std::string separator(void);
/* Text with each \n written as the program's line end. */
std::string eol(const std::string &text);
/* Lines, each ended by the program's line end. */
std::string lines(const std::vector<std::string> &each);

/* ---- running the program ---- */

struct run_options {
  uint64_t address_space_limit = 0; /* RLIMIT_AS in bytes, 0 for none */
  uint64_t file_size_limit = 0;     /* RLIMIT_FSIZE in bytes, 0 for none:
                                       longer writes fail like a full disk */
  bool terminal = false;            /* standard output on a pseudo-terminal */
  std::vector<std::string> env;     /* NAME=VALUE added to the environment */
  bool unprivileged = false;        /* when root, run as nobody (65534),
                                       from a copy of the program's file */
  int kill_signal = 0;              /* sent to the program kill_after seconds */
  double kill_after = 0;            /* after it was started, unless it ended */
  bool reader_goes_away = false;    /* standard output is a pipe nobody reads */
  unsigned timeout_seconds = 0;     /* kill the program after this long,
                                       0 for never (see timed_out) */
  uint64_t open_files_limit = 0;    /* RLIMIT_NOFILE, 0 for the default */
  std::function<void()> at_kill_after; /* done kill_after seconds after the
                                          start, instead of a signal */
  std::vector<std::string> command; /* this program instead of the build
                                       under test (native_command()) */
  double start_after = 0;           /* seconds the program starts late */
};

struct run_result {
  int status = -1;                    /* exit status, or -1 when killed by a signal */
  int signal = 0;                     /* the signal that ended it, 0 when it exited */
  std::string out;                    /* standard output */
  std::string err;                    /* standard error */
  std::vector<std::string> out_reads; /* on a terminal: what each read returned */
  bool timed_out = false;             /* killed after options.timeout_seconds */
};

/* Exit status of a run as nobody that could not drop root's rights. */
#define STATUS_CANNOT_DROP_PRIVILEGES 126

run_result run_rejpeg(const std::vector<std::string> &args, const std::string &cwd,
                      const run_options &options = run_options());
/* The native program's command, whatever build is under test. */
std::vector<std::string> native_command(void);
/* Starts one run for each options at once and waits for all of them. */
std::vector<run_result> run_each_at_once(const std::vector<std::string> &args,
                                         const std::string &cwd,
                                         const std::vector<run_options> &each);
/* Starts count runs of the program at once and waits for all of them. */
std::vector<run_result> run_rejpeg_at_once(const std::vector<std::string> &args,
                                           const std::string &cwd, int count);

/* ---- fixtures ---- */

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

/* ---- decoding for comparisons ---- */

struct decoded {
  int width = 0, height = 0, components = 0;
  bytes pixels;
};

/* Width x height from the frame header; 0 when the header does not read. */
uint64_t declared_pixels(const bytes &file);

/* Decodes with the library's defaults; false when it fails. */
bool decode_jpeg(const bytes &file, decoded *out);

/* The library's own baseline copy at the given quality of decoded pixels,
 * in the colour space a copy is written in. */
bytes reference_copy(const bytes &source, int quality);

/* ---- markers ---- */

struct segment {
  int marker;    /* 0xD8 for SOI and so on */
  size_t offset; /* of the 0xFF */
  bytes payload; /* after the length field; empty for SOI, EOI, RSTn */
};

/* All markers in file order, entropy-coded data skipped (RSTn listed). */
std::vector<segment> read_markers(const bytes &file);

#endif /* REJPEG_TEST_SUPPORT_H */
