/*
 * name_display_test.cpp: each entry's name is shown in the encoding of the
 * texts around it, so that a reader decoding the stream as code page 936
 * gets every line back; the files keep their own names.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>

#include "folder_test.h"

namespace {

/* Each name on disk, as it shows among code-page-936 texts, and how that
 * reads once decoded back to UTF-8. */
struct shown_name {
  std::string name;  /* the file's own name */
  std::string cp936; /* what the program writes */
  std::string utf8;  /* what iconv -f GBK -t UTF-8 makes of it */
};

// clang-format off
const std::vector<shown_name> NAMES = {
    {"plain.jpg",                      "plain.jpg",                  "plain.jpg"},
    {"caf\xc3\xa9.jpg",                "caf\xa8\xa6.jpg",            "caf\xc3\xa9.jpg"},             /* café */
    {"\xe7\x85\xa7\xe7\x89\x87.jpg",   "\xd5\xd5\xc6\xac.jpg",       "\xe7\x85\xa7\xe7\x89\x87.jpg"}, /* 照片 */
    {"a\xe2\x82\xac.jpg",              "a\x80.jpg",                  "a\xe2\x82\xac.jpg"},           /* a€ */
    {"\xed\x95\x9c\xea\xb8\x80.jpg",   "??.jpg",                     "??.jpg"},   /* Hangul: not in code page 936 */
    {"x\xf0\x9f\x98\x80.jpg",          "x?.jpg",                     "x?.jpg"},   /* beyond the BMP */
    {"caf\xe9.jpg",                    "caf?.jpg",                   "caf?.jpg"}, /* Latin-1, not UTF-8 */
    {"cut\xe7\x85.jpg",                "cut??.jpg",                  "cut??.jpg"}, /* a sequence cut short */
    {"long\xc0\xaf.jpg",               "long??.jpg",                 "long??.jpg"}, /* an overlong '/' */
    {"half\xed\xa0\x80.jpg",           "half???.jpg",                "half???.jpg"}, /* a surrogate */
};
// clang-format on

const std::string CREATED_UTF8 = "\xe5\x88\x9b\xe5\xbb\xba\xe7\x9b\xae\xe5\xbd\x95outfile";
const std::string START_UTF8 = "\xe5\xbc\x80\xe5\xa7\x8b\xe5\x8e\x8b\xe7\xbc\xa9...";
const std::string DONE_UTF8 = "\xe5\xae\x8c\xe6\x88\x90";

/* The lines of a text, sorted: the listing's order is another test's. */
std::vector<std::string> sorted_lines(const std::string &text)
{
  std::vector<std::string> each = text_lines(text);
  std::sort(each.begin(), each.end());
  return each;
}

/* What iconv -f GBK -t UTF-8 makes of a file, and whether it read it all. */
std::string decoded_as_gbk(const std::string &path, bool *whole)
{
  std::string text;
  FILE *pipe = popen(("iconv -f GBK -t UTF-8 < " + shell_quoted(path)).c_str(), "r");
  if (pipe == nullptr) {
    *whole = false;
    return text;
  }
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    text.append(chunk, got);
  *whole = pclose(pipe) == 0;
  return text;
}

class name_display_test : public folder_test {
protected:
  void SetUp() override
  {
    folder_test::SetUp();
    for (const shown_name &n : NAMES)
      put_jpeg(n.name);
  }

  /* Every copy is there under the source's own name, and equals the
   * library's encoding of it. */
  void expect_copies_under_their_names()
  {
    std::vector<std::string> names;
    for (const shown_name &n : NAMES)
      names.push_back(n.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_folder(dir + "/outfile"), names);
    for (const shown_name &n : NAMES)
      EXPECT_EQ(copy_of(n.name), reference_copy(read_file(dir + "/" + n.name), 75)) << n.name;
  }
};

/* Into a pipe or a file the names come in code page 936, whatever the
 * locale (unless it is a GB one, below), and the whole stream decodes. */
TEST_F(name_display_test, names_in_a_pipe_are_written_in_code_page_936)
{
  if (testing_windows_build())
    GTEST_SKIP() << "Wine lists names in its own ANSI code page";
  std::vector<std::string> want = {CREATED.substr(0, CREATED.size() - 1),
                                   START.substr(0, START.size() - 1)};
  std::vector<std::string> want_utf8 = {CREATED_UTF8, START_UTF8};
  for (const shown_name &n : NAMES) {
    want.push_back(n.cp936 + "\t\t" + DONE);
    want_utf8.push_back(n.utf8 + "\t\t" + DONE_UTF8);
  }
  std::sort(want.begin(), want.end());
  std::sort(want_utf8.begin(), want_utf8.end());

  const char *locales[] = {"LC_ALL=C.UTF-8", "LC_ALL=C", "LC_ALL=en_US.UTF-8"};
  for (const char *locale : locales) {
    SCOPED_TRACE(locale);
    remove_tree(dir + "/outfile");
    run_options options;
    options.env = {locale};
    run_result r = run_rejpeg({dir}, root, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sorted_lines(r.out), want);

    std::string out_file = root + "/out.txt";
    write_text(out_file, r.out);
    bool whole = false;
    std::string decoded = decoded_as_gbk(out_file, &whole);
    EXPECT_TRUE(whole) << "iconv stopped; it read:\n" << decoded;
    EXPECT_EQ(sorted_lines(decoded), want_utf8);
    expect_copies_under_their_names();
  }
}

/* Where the names are in the texts' encoding already (a GB locale, which
 * names them in that code page), or the texts are UTF-8 too (a UTF-8
 * terminal), a name is shown byte for byte as it is. */
TEST_F(name_display_test, names_are_shown_as_they_are_where_they_match_the_texts)
{
  if (testing_windows_build())
    GTEST_SKIP() << "Wine lists names in its own ANSI code page";
  struct display_case {
    std::string locale;
    bool terminal;
    std::string created, start, done; /* the texts, without line ends */
  };
  std::string created = CREATED.substr(0, CREATED.size() - 1);
  std::string start = START.substr(0, START.size() - 1);
  std::vector<display_case> cases = {
      {"LC_ALL=zh_CN.GB18030", false, created, start, DONE}, /* installed or not */
      {"LC_ALL=zh_CN.GBK", false, created, start, DONE},
      {"LC_CTYPE=zh_CN.gb2312", false, created, start, DONE},
      {"LC_ALL=C.UTF-8", true, CREATED_UTF8, START_UTF8, DONE_UTF8},
  };
  for (const display_case &c : cases) {
    SCOPED_TRACE(c.locale + (c.terminal ? ", a terminal" : ", a pipe"));
    remove_tree(dir + "/outfile");
    run_options options;
    options.env = {"LC_ALL=", "LANG=", c.locale};
    options.terminal = c.terminal;
    run_result r = run_rejpeg({dir}, root, options);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want = {c.created, c.start};
    for (const shown_name &n : NAMES)
      want.push_back(n.name + "\t\t" + c.done);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted_lines(r.out), want);
    expect_copies_under_their_names();
  }
}

/* The paths in standard error's messages come in the encoding of the
 * names too: a log of both streams decodes as code page 936 to its end
 * (a raw UTF-8 path would stop iconv, or read as other characters). */
TEST_F(folder_test, message_paths_are_written_in_the_encoding_of_the_names)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Windows program's code pages are code_page_test's";
  std::string folder = root + "/\xe7\x85\xa7\xe7\x89\x87"; /* 照片 */
  std::string folder_cp936 = root + "/\xd5\xd5\xc6\xac";
  make_folder(folder);
  write_text(folder + "/notes.jpg", "hello");
  bool fifo_made = mkfifo((folder + "/a\xe2\x98\x83.jpg").c_str(), 0600) == 0; /* a☃.jpg */
  struct message_case {
    std::string locale;
    std::string shown_folder, shown_fifo; /* as standard error shows them */
  };
  std::vector<message_case> cases = {
      {"LC_ALL=C", folder_cp936, "a?.jpg"},
      {"LC_ALL=C.UTF-8", folder_cp936, "a?.jpg"},        /* not a terminal */
      {"LC_ALL=zh_CN.GBK", folder, "a\xe2\x98\x83.jpg"}, /* names are GBK already */
  };
  for (const message_case &c : cases) {
    SCOPED_TRACE(c.locale);
    remove_tree(folder + "/outfile");
    run_options options;
    options.env = {"LANG=", "LC_CTYPE=", c.locale};
    run_result r = run_rejpeg({folder}, root, options);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want = {"Not a JPEG file: starts with 0x68 0x65"};
    if (fifo_made)
      want.push_back("can't open " + c.shown_folder + "/" + c.shown_fifo);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted_lines(r.err), want);
  }
  /* Both streams in one file, read back whole. */
  remove_tree(folder + "/outfile");
  run_options both;
  both.env = {"LC_ALL=C.UTF-8"};
  both.one_file_for_both = true;
  run_result r = run_rejpeg({folder}, root, both);
  std::string log = root + "/log";
  write_text(log, r.out);
  bool whole = false;
  std::string decoded = decoded_as_gbk(log, &whole);
  EXPECT_TRUE(whole) << "iconv stopped; it read:\n" << decoded;
  if (fifo_made) {
    EXPECT_NE(decoded.find("can't open " + folder + "/a?.jpg"), std::string::npos) << decoded;
  }
}

/* A terminal that is not UTF-8 gets code page 936 throughout. */
TEST_F(name_display_test, a_terminal_that_is_not_utf8_gets_names_in_code_page_936)
{
  if (testing_windows_build())
    GTEST_SKIP() << "Wine lists names in its own ANSI code page";
  run_options options;
  options.env = {"LC_ALL=C"};
  options.terminal = true;
  run_result r = run_rejpeg({dir}, root, options);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> want = {CREATED.substr(0, CREATED.size() - 1),
                                   START.substr(0, START.size() - 1)};
  for (const shown_name &n : NAMES)
    want.push_back(n.cp936 + "\t\t" + DONE);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted_lines(r.out), want);
  expect_copies_under_their_names();
}

} // namespace
