/*
 * listing_test.cpp: what the folder's listing yields: the order of names
 * that are not ASCII, entries that are neither files nor folders, and
 * entries whose type cannot be examined.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "folder_test.h"

namespace {

/* Long enough for the Windows program under a loaded Wine, short enough
 * that a program which blocks fails the test instead of hanging it. */
const unsigned RUN_TIMEOUT_SECONDS = 60;

/* The tag of a name: from its first digit to the end.  Each name of the
 * order table has its only digits there and has them unique, so that the
 * tag names it also where Wine shows it in its ANSI code page, in which
 * the other characters may turn into '?' or a letter without accent
 * (a code page's second bytes are never digits). */
std::string tag_of(const std::string &name)
{
  size_t digit = name.find_first_of("0123456789");
  return digit == std::string::npos ? name : name.substr(digit);
}

/* Standard output with each entry's name cut to its tag: the names come
 * in the encoding of the texts around them (the name display test's
 * subject), the rest of each line as it is. */
std::string with_names_as_tags(const std::string &out)
{
  std::string tagged;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(at, end - at);
    size_t tabs = line.find("\t\t");
    tagged += tabs == std::string::npos ? line : tag_of(line.substr(0, tabs)) + line.substr(tabs);
    at = end;
  }
  return tagged;
}

/* The order is the Windows build's: by UTF-16 code units upper-cased one
 * by one with Windows' table, ties by the code units (by the bytes).  The
 * comments give the units compared; the bytes' order, ASCII letters
 * folded, would put most of these names elsewhere. */
TEST_F(folder_test, names_come_in_the_order_of_the_windows_build)
{
  struct order_case {
    std::string name; /* without .jpg; UTF-8 unless native_only */
    bool native_only; /* not valid UTF-8: Wine shows U+FFFD for such bytes */
  };
  // clang-format off
  std::vector<order_case> order = {
      {"z10", false},                   /* Z: ASCII letters folded, as before */
      {"_11", false},                   /* 5F, after the letters */
      {"\xc2\xb5" "12", false},         /* micro sign, B5: Windows leaves it */
      {"\xc3\xa9" "13", false},         /* e acute, folded: C9 31 33 */
      {"\xc3\x89" "14", false},         /* E acute: C9 31 34 */
      {"\xc3\x96" "15a", false},        /* O diaeresis: D6 31 35 41, a tie */
      {"\xc3\xb6" "15A", false},        /* broken by the bytes: D6 before F6 */
      {"\xc3\x9f" "16", false},         /* sharp s, DF: no upper case of its own */
      {"\xc4\x80" "17", false},         /* A macron: 0100 */
      {"\xc3\xbf" "18", false},         /* y diaeresis, folded: 0178 31 38 */
      {"\xc5\xb8" "19", false},         /* Y diaeresis: 0178 31 39 */
      {"\xce\xb1" "20", false},         /* alpha, folded: 0391 */
      {"\xce\x92" "21", false},         /* Beta: 0392 */
      {"\xcf\x83" "22", false},         /* sigma, folded: 03A3 32 32 */
      {"\xce\xa3" "23", false},         /* Sigma: 03A3 32 33 */
      {"\xcf\x82" "24", false},         /* final sigma, 03C2: Windows leaves it */
      {"\xd1\x91" "25", false},         /* io, folded: 0401 */
      {"\xd0\x90" "26", false},         /* Cyrillic A: 0410 */
      {"\xd0\xb1" "27", false},         /* be, folded: 0411 */
      {"\xd0\x92" "28", false},         /* Ve: 0412 */
      {"\xe1\xba\x9e" "29", false},     /* capital sharp s: 1E9E */
      {"\xf0\x90\x90\x80" "31", false}, /* Deseret long I: D801 DC00, before */
      {"\xf0\x90\x90\xa8" "30", false}, /* its small letter, D801 DC28: */
                                        /* nothing beyond the BMP is folded */
      {"\xee\x80\x80" "32", false},     /* private use E000, after surrogates */
      {"\xef\xbd\x81" "33", false},     /* fullwidth a, folded: FF21 */
      {"\xc3\xa9\xff" "34", true},      /* not UTF-8: byte by byte, FFC3 FFA9 */
      {"\xc9" "35", true},              /* FFC9: such names keep the order */
      {"\xe9" "36", true},              /* of their bytes: FFE9, no folding */
  };
  // clang-format on
  bool windows = testing_windows_build();
  /* Each name its own picture, so that a copy shows whose it is: names
   * alike but for case must never take each other's copy. */
  std::map<std::string, bytes> photos;
  fixture_options o;
  for (const order_case &c : order) {
    o.width++;
    photos[c.name + ".jpg"] = make_jpeg(o);
  }
  std::vector<std::string> want_tags;
  std::string want_out = CREATED + START;
  for (const order_case &c : order) {
    if (windows && c.native_only)
      continue;
    want_tags.push_back(tag_of(c.name + ".jpg"));
    want_out += written(c.name + ".jpg");
  }
  /* Made in the reverse order, so that a folder yielding its entries in
   * the order they were made does not pass for sorted. */
  for (auto c = order.rbegin(); c != order.rend(); ++c)
    if (!(windows && c->native_only))
      put(c->name + ".jpg", photos.at(c->name + ".jpg"));

  /* Wine reads the names in the character set of the locale, so it gets
   * one that is UTF-8 and always there; the Linux program's order must not
   * depend on the locale at all. */
  run_options options;
  options.timeout_seconds = RUN_TIMEOUT_SECONDS;
  options.env = {windows ? "LC_ALL=C.UTF-8" : "LC_ALL=C"};
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> tags;
  for (const std::string &name : listed_names(r.out))
    tags.push_back(tag_of(name));
  EXPECT_EQ(tags, want_tags);
  if (!windows) { /* Wine cannot open the names its code page lacks */
    EXPECT_EQ(with_names_as_tags(r.out), with_names_as_tags(want_out));
    EXPECT_EQ(r.err, "");
  }
  /* Every copy is its own photo's, on every build.  The Windows program
   * leaves out the second of the pair alike but for case (its output
   * folder does not tell them apart) and whatever its code page lacks. */
  std::vector<std::string> copies = list_folder(dir + "/outfile");
  for (const std::string &name : copies) {
    ASSERT_TRUE(photos.count(name)) << name;
    EXPECT_EQ(copy_of(name), reference_copy(photos.at(name), 75)) << name;
  }
  if (windows) {
    EXPECT_EQ(std::count(copies.begin(), copies.end(),
                         "\xc3\x96"
                         "15a.jpg"),
              1);
    EXPECT_EQ(std::count(copies.begin(), copies.end(),
                         "\xc3\xb6"
                         "15A.jpg"),
              0);
  } else {
    EXPECT_EQ(copies.size(), photos.size());
  }
}

/* The type readdir gives an entry, as the program's listing sees it. */
unsigned char listed_type(const std::string &folder, const std::string &name)
{
  unsigned char type = DT_UNKNOWN;
  DIR *d = opendir(folder.c_str());
  if (d == nullptr)
    return type;
  while (struct dirent *e = readdir(d))
    if (name == e->d_name)
      type = e->d_type;
  closedir(d);
  return type;
}

/* Entries that are neither files nor folders, among photos: the run goes
 * on past them and copies the photos after them.  The Linux program opens
 * none of them; the Windows program under Wine reads a FIFO (no writer)
 * and /dev/null as empty files and cannot open a socket. */
TEST_F(folder_test, special_files_are_reported_and_the_walk_goes_on)
{
  enum special_kind { FIFO, SOCKET, LINK };
  struct special_case {
    std::string name;
    special_kind kind;
    std::string target;          /* of a link */
    std::string windows_message; /* DIR stands for the path */
  };
  std::vector<special_case> cases = {
      {"b.jpg", FIFO, "", "Empty input file"},
      {"c.jpg", SOCKET, "", "can't open DIR"},
      {"d.jpg", LINK, "/dev/null", "Empty input file"},
      {"e.jpg", LINK, "/dev/zero", "Not a JPEG file: starts with 0x00 0x00"},
  };
  put_jpeg("a.jpg");
  put_jpeg("f.jpg", colour(1, 1));
  std::string want_out = CREATED + START + written("a.jpg");
  std::vector<std::string> want_err;
  for (const special_case &c : cases) {
    std::string path = dir + "/" + c.name;
    switch (c.kind) {
    case FIFO: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case SOCKET: ASSERT_EQ(mknod(path.c_str(), S_IFSOCK | 0644, 0), 0); break;
    case LINK: ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0); break;
    }
    want_out += skipped(c.name);
    std::string message = testing_windows_build() ? c.windows_message : "can't open DIR";
    want_err.push_back(with_path(message, composed(dir, c.name)));
  }
  want_out += written("f.jpg");

  run_options options;
  options.timeout_seconds = RUN_TIMEOUT_SECONDS;
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  ASSERT_FALSE(r.timed_out) << "the run blocked";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(want_out));
  EXPECT_EQ(r.err, lines(want_err));
  EXPECT_EQ(list_folder(dir + "/outfile"), (std::vector<std::string>{"a.jpg", "f.jpg"}));
  expect_good_copy(read_file(dir + "/f.jpg"), copy_of("f.jpg"), COLOUR, "f.jpg");
  struct stat st;
  ASSERT_EQ(lstat((dir + "/b.jpg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

/* A folder that may be read but not searched: its entries are listed but
 * cannot be examined or opened.  Each is reported on its own, folders
 * (where the system gives the entry's type) passed over as usual. */
TEST_F(folder_test, entries_that_cannot_be_examined_are_reported_one_by_one)
{
  if (testing_windows_build())
    GTEST_SKIP() << "Wine runs its prefix's owner only; permissions are tested natively";
  put_jpeg("a.jpg");
  put_jpeg("b.jpg");
  ASSERT_EQ(symlink("a.jpg", (dir + "/link.jpg").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.jpg", (dir + "/gone.jpg").c_str()), 0);
  make_folder(dir + "/x.jpg");
  std::string want_out = START;
  std::vector<std::string> want_err;
  /* A link cannot be followed here, so even one that leads nowhere is
   * listed; an entry of unknown type counts as a file. */
  for (const char *name : {"a.jpg", "b.jpg", "gone.jpg", "link.jpg", "x.jpg"}) {
    if (listed_type(dir, name) == DT_DIR) {
      want_out += "\n";
      continue;
    }
    want_out += skipped(name);
    want_err.push_back("can't open " + composed(dir, name));
  }

  /* Read, no search, no write: for the owner when the tests do not run as
   * root, and for nobody (others) when they do. */
  chmod(root.c_str(), 0755);
  chmod(dir.c_str(), 0444);
  run_options nobody;
  nobody.unprivileged = true;
  nobody.timeout_seconds = RUN_TIMEOUT_SECONDS;
  run_result r = run_rejpeg({program_path(dir)}, root, nobody);
  chmod(dir.c_str(), 0755);
  if (r.status == STATUS_CANNOT_DROP_PRIVILEGES)
    GTEST_SKIP() << "running as root and cannot drop to nobody here";
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, want_out);
  EXPECT_EQ(r.err, lines(want_err));
  EXPECT_FALSE(path_exists(dir + "/outfile"));
}

} // namespace
