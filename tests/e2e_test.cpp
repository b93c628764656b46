/*
 * e2e_test.cpp: runs the real program on real folders and compares what it
 * writes, byte for byte: standard output, the messages on standard error,
 * the exit status, the copies in outfile, and the sources afterwards.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <map>

#include "jpeg_layout.h"
#include "test_support.h"

namespace {

const std::string CREATED = "\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbc" "outfile\n";
const std::string START = "\xbf\xaa\xca\xbc\xd1\xb9\xcb\xf5...\n";
const std::string DONE = "\xcd\xea\xb3\xc9";
std::string search_error(int code)
{
  return "\xb4\xed\xce\xf3\xa3\xba" + std::to_string(code) + "\n";
}

/* The folder's path as the program composes it, with a name appended. */
std::string composed(const std::string &folder, const std::string &name)
{
  return program_path(folder) + separator() + name;
}

/* The line of one entry. */
std::string written(const std::string &name) { return name + "\t\t" + DONE + "\n"; }
std::string skipped(const std::string &name) { return name + "\t\t\n"; }

fixture_options colour(int h, int v)
{
  fixture_options o;
  o.h_samp = h;
  o.v_samp = v;
  return o;
}

fixture_options of_kind(fixture_kind kind)
{
  fixture_options o;
  o.kind = kind;
  return o;
}

/* The file up to (not including) its first marker of this type. */
bytes cut_before(const bytes &file, int marker)
{
  for (const segment &s : read_markers(file))
    if (s.marker == marker)
      return bytes(file.begin(), file.begin() + s.offset);
  return file;
}

/* Every top-level file of a folder with its bytes, outfile left out. */
std::map<std::string, bytes> snapshot(const std::string &folder)
{
  std::map<std::string, bytes> files;
  for (const std::string &name : list_folder(folder)) {
    std::string path = folder + "/" + name;
    struct stat st;
    if (name != "outfile" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files[name] = read_file(path);
  }
  return files;
}

/* A copy equals the library's own quality-75 baseline encoding of the
 * decoded source, has the copy layout, and looks like the source. */
void expect_good_copy(const bytes &source, const bytes &copy, fixture_kind kind,
                      const std::string &name)
{
  SCOPED_TRACE(name);
  decoded from, to;
  ASSERT_TRUE(decode_jpeg(source, &from));
  ASSERT_TRUE(decode_jpeg(copy, &to));
  EXPECT_EQ(copy, reference_copy(source, 75));
  EXPECT_EQ(copy_layout_errors(copy, kind, from.width, from.height), "");
  ASSERT_EQ(to.width, from.width);
  ASSERT_EQ(to.height, from.height);
  ASSERT_EQ(to.components, from.components);
  double total = 0;
  for (size_t i = 0; i < from.pixels.size(); i++)
    total += abs((int)from.pixels[i] - (int)to.pixels[i]);
  EXPECT_LT(total / from.pixels.size(), 6.0);
}

class folder_test : public ::testing::Test {
protected:
  std::string root;
  std::string dir; /* the folder the program works on */
  void SetUp() override
  {
    root = make_temp_folder();
    dir = root + "/photos";
    make_folder(dir);
  }
  void TearDown() override { remove_tree(root); }

  void put(const std::string &name, const bytes &data) { write_file(dir + "/" + name, data); }
  void put_jpeg(const std::string &name, const fixture_options &o = fixture_options())
  {
    put(name, make_jpeg(o));
  }
  bytes copy_of(const std::string &name) { return read_file(dir + "/outfile/" + name); }
};

/* One folder with every kind of entry the walk meets. */
TEST_F(folder_test, mixed_folder_copies_what_decodes_and_reports_the_rest)
{
  struct entry {
    std::string name;
    bytes content;
    fixture_kind kind;           /* of the copy */
    bool copied;
    std::vector<std::string> messages; /* standard error, DIR for the folder */
  };
  fixture_options progressive, arithmetic, restarts, markers, two;
  progressive.progressive = true;
  arithmetic.arithmetic = true;
  restarts.restart_interval = 1;
  markers.comment = markers.exif = true;
  two.kind = TWO_COMPONENTS;
  bytes a420 = make_jpeg(colour(2, 2));
  bytes cut(a420.begin(), a420.begin() + a420.size() * 2 / 3);

  std::vector<entry> entries = {
      {"a420.jpg", a420, COLOUR, true, {}},
      {"arith.jpg", make_jpeg(arithmetic), COLOUR, true, {}},
      {"b422.jpg", make_jpeg(colour(2, 1)), COLOUR, true, {}},
      {"c444.jpg", make_jpeg(colour(1, 1)), COLOUR, true, {}},
      {"cmyk.jpg", make_jpeg(of_kind(CMYK)), CMYK, true, {}},
      {"cut.jpg", cut, COLOUR, true, {"Premature end of JPEG file"}},
      {"empty.jpg", {}, COLOUR, false, {"Empty input file"}},
      {"exif.jpg", make_jpeg(markers), COLOUR, true, {}},
      {"frame.jpg", cut_before(a420, 0xDA), COLOUR, false,
       {"Premature end of JPEG file", "Invalid JPEG file structure: missing SOS marker"}},
      {"gone.jpg", {}, COLOUR, false, {}}, /* a link to nothing: not listed */
      {"grey.jpg", make_jpeg(of_kind(GREY)), GREY, true, {}},
      {"header.jpg", cut_before(a420, 0xC0), COLOUR, false,
       {"Premature end of JPEG file", "JPEG datastream contains no image"}},
      {"prog.jpg", make_jpeg(progressive), COLOUR, true, {}},
      {"restart.jpg", make_jpeg(restarts), COLOUR, true, {}},
      {"tables.jpg", make_tables_only_jpeg(), COLOUR, false, {"JPEG datastream contains no image"}},
      {"text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'}, COLOUR, false,
       {"Not a JPEG file: starts with 0x68 0x65"}},
      {"two.jpg", make_jpeg(two), COLOUR, false, {"can't recompress DIR: 2 colour components"}},
      {"UPPER.JPG", make_jpeg(colour(2, 2)), COLOUR, true, {}},
      {"x.jpg", {}, COLOUR, false, {}}, /* a folder */
      {"ycck.jpg", make_jpeg(of_kind(YCCK)), YCCK, true, {}},
      {"zz.jpg", make_jpeg(colour(1, 2)), COLOUR, true, {}},
      {"[b.jpg", make_jpeg(colour(2, 2)), COLOUR, true, {}},
      {"_x.jpg", make_jpeg(colour(2, 2)), COLOUR, true, {}},
  };
  std::string want_out = CREATED + START;
  std::vector<std::string> want_err;
  for (const entry &e : entries) {
    if (e.name == "x.jpg") {
      make_folder(dir + "/x.jpg");
      want_out += "\n";
      continue;
    }
    if (e.name == "gone.jpg") {
      ASSERT_EQ(symlink("nowhere.jpg", (dir + "/gone.jpg").c_str()), 0);
      continue;
    }
    put(e.name, e.content);
    want_out += e.copied ? written(e.name) : skipped(e.name);
    for (std::string m : e.messages) {
      size_t at = m.find("DIR");
      if (at != std::string::npos)
        m.replace(at, 3, composed(dir, e.name));
      want_err.push_back(m);
    }
  }
  put("notes.txt", make_jpeg(colour(2, 2)));
  put("photo.jpeg", make_jpeg(colour(2, 2)));
  std::map<std::string, bytes> before = snapshot(dir);

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(want_out));
  EXPECT_EQ(r.err, lines(want_err));
  EXPECT_EQ(snapshot(dir), before);
  std::vector<std::string> want_copies;
  for (const entry &e : entries) {
    if (!e.copied)
      continue;
    want_copies.push_back(e.name);
    if (e.name != "cut.jpg")
      expect_good_copy(e.content, copy_of(e.name), e.kind, e.name);
  }
  std::sort(want_copies.begin(), want_copies.end());
  EXPECT_EQ(list_folder(dir + "/outfile"), want_copies);
  /* A file cut short is still copied whole, from what the library supplied. */
  EXPECT_EQ(copy_of("cut.jpg"), reference_copy(cut, 75));
}

TEST_F(folder_test, second_run_writes_every_copy_again_without_the_created_text)
{
  put_jpeg("a.jpg", colour(2, 2));
  put_jpeg("b.jpg", colour(1, 1));
  run_result first = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(first.out, eol(CREATED + START + written("a.jpg") + written("b.jpg")));
  write_text(dir + "/outfile/a.jpg", "an older copy, longer than nothing at all");

  run_result second = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, eol(START + written("a.jpg") + written("b.jpg")));
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(copy_of("a.jpg"), reference_copy(read_file(dir + "/a.jpg"), 75));
}

/* Which folder the arguments choose, and how paths are composed from it. */
TEST_F(folder_test, arguments_choose_the_folder)
{
  struct argument_case {
    std::string title;
    std::vector<std::string> args;
    std::string cwd;
    std::string named_path; /* of b.jpg, as the message names it */
  };
  fixture_options two;
  two.kind = TWO_COMPONENTS;
  put_jpeg("a.jpg");
  put_jpeg("b.jpg", two);
  std::string sep = separator();
  std::vector<argument_case> cases = {
      {"no argument: the current directory", {}, dir, composed(dir, "b.jpg")},
      {"two arguments count as none", {"one", "two"}, dir, composed(dir, "b.jpg")},
      {"a relative folder", {"photos"}, root, "photos" + sep + "b.jpg"},
      {"a trailing separator is kept", {program_path(dir) + sep}, "/", composed(dir, sep + "b.jpg")},
  };
  for (const argument_case &c : cases) {
    SCOPED_TRACE(c.title);
    remove_tree(dir + "/outfile");
    run_result r = run_rejpeg(c.args, c.cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(CREATED + START + written("a.jpg") + skipped("b.jpg")));
    EXPECT_EQ(r.err, lines({"can't recompress " + c.named_path + ": 2 colour components"}));
    EXPECT_EQ(list_folder(dir + "/outfile"), std::vector<std::string>{"a.jpg"});
  }
}

TEST_F(folder_test, a_search_that_cannot_start_prints_the_error_code)
{
  struct search_case {
    std::string title;
    std::string folder;
    std::string out;
    bool outfile_made;
  };
  put("plain-file", {'x'});
  make_folder(dir + "/empty");
  put("empty/a.jpeg", make_jpeg(fixture_options()));
  std::vector<search_case> cases = {
      {"no matching entry", dir + "/empty", CREATED + search_error(2), true},
      {"no such folder", dir + "/missing", search_error(3), false},
      {"a file, not a folder", dir + "/plain-file",
       search_error(testing_windows_build() ? 123 : 3), false},
  };
  for (const search_case &c : cases) {
    SCOPED_TRACE(c.title);
    run_result r = run_rejpeg({program_path(c.folder)}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(path_exists(c.folder + "/outfile"), c.outfile_made);
  }
}

/* The runtime must not expand wildcards: "*.jpg" is the folder's name. */
TEST_F(folder_test, a_wildcard_argument_reaches_the_program_unchanged)
{
  put_jpeg("a.jpg");
  put_jpeg("b.jpg");
  run_result r = run_rejpeg({"*.jpg"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(search_error(testing_windows_build() ? 123 : 3)));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(path_exists(dir + "/outfile"));
}

TEST_F(folder_test, an_output_folder_that_is_a_file_ends_the_run_at_the_first_copy)
{
  put_jpeg("a.jpg");
  put_jpeg("b.jpg");
  write_text(dir + "/outfile", "not a folder");
  run_result r = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(START + "a.jpg\t\t"));
  EXPECT_EQ(r.err, lines({"can't open " + composed(dir, "outfile" + separator() + "a.jpg")}));
  EXPECT_EQ(read_file(dir + "/outfile"), bytes({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'l', 'd', 'e', 'r'}));
}

/* A full disk while a copy is written: the run ends, the incomplete copy
 * is removed, earlier copies stay whole. */
TEST_F(folder_test, a_copy_that_cannot_be_written_is_removed_and_earlier_copies_stay)
{
  struct full_disk_case {
    std::string title;
    bool link_to_dev_full;   /* outfile/b.jpg leads to /dev/full */
    uint64_t file_size_limit; /* or writes fail past this size */
  };
  std::vector<full_disk_case> cases = {{"file size limit", false, 16384}};
  if (!testing_windows_build()) /* Wine cannot delete a link to a device */
    cases.push_back({"/dev/full", true, 0});
  put_jpeg("a.jpg");
  fixture_options big;
  big.width = 640;
  big.height = 480;
  put_jpeg("b.jpg", big);
  put_jpeg("c.jpg");
  for (const full_disk_case &c : cases) {
    SCOPED_TRACE(c.title);
    remove_tree(dir + "/outfile");
    make_folder(dir + "/outfile");
    if (c.link_to_dev_full)
      ASSERT_EQ(symlink("/dev/full", (dir + "/outfile/b.jpg").c_str()), 0);
    std::map<std::string, bytes> before = snapshot(dir);
    run_options options;
    options.file_size_limit = c.file_size_limit;

    run_result r = run_rejpeg({program_path(dir)}, root, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(START + written("a.jpg") + "b.jpg\t\t"));
    EXPECT_EQ(r.err, lines({"Output file write error --- out of disk space?"}));
    EXPECT_EQ(list_folder(dir + "/outfile"), std::vector<std::string>{"a.jpg"});
    expect_good_copy(read_file(dir + "/a.jpg"), copy_of("a.jpg"), COLOUR, "a.jpg");
    EXPECT_EQ(snapshot(dir), before);
  }
}

/* Paths have room for 259 bytes.  Lengths are counted as the program
 * sees the path (on Windows with its drive). */
TEST_F(folder_test, paths_longer_than_259_bytes_are_refused_without_writing_past_them)
{
  size_t drive = program_path(root).size() - root.size();
  /* 245 + "/outfile/" + "a.jpg" is 259 bytes: fits; "ab.jpg" does not. */
  std::string fits = make_folder_of_length(root, 245 - drive);
  write_file(fits + "/a.jpg", make_jpeg(fixture_options()));
  write_file(fits + "/ab.jpg", make_jpeg(fixture_options()));
  run_result r = run_rejpeg({program_path(fits)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(CREATED + START + written("a.jpg") + skipped("ab.jpg")));
  EXPECT_EQ(r.err, lines({"path too long (over 259 bytes): " +
                          composed(fits, "outfile" + separator() + "ab.jpg")}));
  EXPECT_EQ(list_folder(fits + "/outfile"), std::vector<std::string>{"a.jpg"});

  /* 251 + "/outfile/" is 260: nothing is created. */
  std::string too_long = make_folder_of_length(root + "/" + list_folder(root)[0], 251 - drive);
  write_file(too_long + "/a.jpg", make_jpeg(fixture_options()));
  r = run_rejpeg({program_path(too_long)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, lines({"folder path too long: " + program_path(too_long)}));
  EXPECT_FALSE(path_exists(too_long + "/outfile"));

  /* A current directory over 259 bytes cannot be fetched.  (Wine does not
   * start a program there at all: it falls back to its Windows folder.) */
  if (testing_windows_build())
    return;
  std::string deep = make_folder_of_length(too_long, 300);
  write_file(deep + "/a.jpg", make_jpeg(fixture_options()));
  r = run_rejpeg({}, deep);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, lines({"current directory too long (over 259 bytes)"}));
  EXPECT_FALSE(path_exists(deep + "/outfile"));
}

/* A pixel buffer that cannot be had is a file that does not decode.  On
 * the 32-bit build the size passes 4 GiB; the 64-bit one runs with its
 * address space limited to 1 GiB. */
TEST_F(folder_test, a_picture_too_large_for_memory_is_skipped)
{
  /* A small picture whose frame header claims 65500 x 65500 pixels. */
  bytes huge = make_jpeg(colour(2, 2));
  for (const segment &s : read_markers(huge)) {
    if (s.marker == 0xC0) {
      size_t at = s.offset + 4 + 1; /* past marker, length, precision */
      huge[at] = huge[at + 2] = 0xFF;
      huge[at + 1] = huge[at + 3] = 0xDC;
    }
  }
  put("a.jpg", huge);
  put_jpeg("b.jpg");
  run_options limited;
  if (!testing_windows_build())
    limited.address_space_limit = 1ull << 30;
  run_result r = run_rejpeg({program_path(dir)}, root, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(CREATED + START + skipped("a.jpg") + written("b.jpg")));
  EXPECT_EQ(r.err, lines({"not enough memory to decode " + composed(dir, "a.jpg")}));
  EXPECT_EQ(list_folder(dir + "/outfile"), std::vector<std::string>{"b.jpg"});
}

/* On a terminal whose locale is UTF-8 the texts are shown in UTF-8. */
TEST_F(folder_test, a_utf8_terminal_gets_the_texts_in_utf8)
{
  struct terminal_case {
    std::string locale;
    std::string out;
  };
  if (testing_windows_build())
    GTEST_SKIP() << "the Windows build writes code page 936 to every console";
  put_jpeg("a.jpg");
  std::vector<terminal_case> cases = {
      {"LC_ALL=C.UTF-8",
       "\xe5\x88\x9b\xe5\xbb\xba\xe7\x9b\xae\xe5\xbd\x95outfile\n"
       "\xe5\xbc\x80\xe5\xa7\x8b\xe5\x8e\x8b\xe7\xbc\xa9...\n"
       "a.jpg\t\t\xe5\xae\x8c\xe6\x88\x90\n"},
      {"LC_ALL=C", CREATED + START + written("a.jpg")},
  };
  for (const terminal_case &c : cases) {
    SCOPED_TRACE(c.locale);
    remove_tree(dir + "/outfile");
    run_options terminal;
    terminal.terminal = true;
    terminal.env = {c.locale};
    run_result r = run_rejpeg({dir}, root, terminal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

} // namespace
