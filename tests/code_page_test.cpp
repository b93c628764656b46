/*
 * code_page_test.cpp: every name a photo may have, under the ANSI code
 * pages of a Chinese and a Western European Windows (936 and 1252, set
 * under Wine by the locale), for the Windows program as shipped (its
 * manifest makes the code page UTF-8) and for its variant without the
 * manifest, which is the program on a Windows that ignores it.  Each
 * photo gets its own copy under its own name, or one clear refusal, never
 * another photo's copy, and the done mark only for a copy made; both
 * streams show the names in code page 936.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>

#include "fixtures.h"
#include "folder_test.h"

namespace {

/* The program's variant without the manifest. */
bool testing_variant_without_manifest(void)
{
  const std::string name = "rejpeg-no-manifest-test.exe";
  const std::string program = tested_command().back();
  return program.size() >= name.size() &&
         program.compare(program.size() - name.size(), name.size(), name) == 0;
}

/* One UTF-8 character in the code page, or "" where the code page lacks
 * it (no best fit: iconv fails on what it cannot convert as it is). */
std::string in_code_page(const std::string &character, const char *code_page)
{
  iconv_t to = iconv_open(code_page, "UTF-8");
  if (to == (iconv_t)-1)
    return "";
  char out[16];
  char *in = const_cast<char *>(character.data());
  size_t in_left = character.size(), out_left = sizeof(out);
  char *at = out;
  bool whole = iconv(to, &in, &in_left, &at, &out_left) != (size_t)-1 && in_left == 0;
  iconv_close(to);
  return whole ? std::string(out, (size_t)(at - out)) : "";
}

/* The characters of a UTF-8 text. */
std::vector<std::string> characters_of(const std::string &text)
{
  std::vector<std::string> each;
  for (size_t at = 0; at < text.size();) {
    unsigned char lead = (unsigned char)text[at];
    size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    each.push_back(text.substr(at, n));
    at += n;
  }
  return each;
}

/* A code page of the table: its locale, and iconv's name of it. */
struct code_page_case {
  const char *locale;
  const char *code_page;
};

/* How the program under test names the UTF-8 text: in its ANSI code page
 * (UTF-8 under the manifest), with whole set false where a character is
 * not in it ('?' then stands for that character). */
std::string ansi_form(const std::string &text, const code_page_case &c, bool *whole)
{
  *whole = true;
  if (!testing_variant_without_manifest())
    return text;
  std::string form;
  for (const std::string &character : characters_of(text)) {
    std::string converted = in_code_page(character, c.code_page);
    if (converted.empty()) {
      *whole = false;
      converted = "?";
    }
    form += converted;
  }
  return form;
}

/* How the streams show the UTF-8 text: each character in code page 936,
 * '?' for one the program's code page or code page 936 lacks. */
std::string shown(const std::string &text, const code_page_case &c)
{
  std::string form;
  for (const std::string &character : characters_of(text)) {
    bool whole = true;
    ansi_form(character, c, &whole);
    std::string converted = whole ? in_code_page(character, "CP936") : "";
    form += converted.empty() ? "?" : converted;
  }
  return form;
}

std::string repeated(const std::string &text, int count)
{
  std::string all;
  for (int i = 0; i < count; i++)
    all += text;
  return all;
}

const std::string ZHAO = "\xe7\x85\xa7"; /* 照: 3 bytes in UTF-8, 2 in GBK */

// clang-format off
const std::vector<std::string> NAMES = {
    "IMG_0001.jpg",
    "\xe7\x85\xa7\xe7\x89\x87.jpg",                 /* 照片: CJK, in GBK */
    "\xc3\xa9.jpg",                                 /* é, NFC: Latin-1, in GBK and 1252 */
    "e\xcc\x81.jpg",                                /* é, NFD: e and a combining acute */
    "c.jpg",                                        /* beside ć, which a best fit makes c */
    "\xc4\x87.jpg",                                 /* ć: in neither code page */
    "\xc5\x91.jpg",                                 /* ő */
    "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.jpg",         /* фото: Cyrillic, in GBK */
    "\xd8\xb5\xd9\x88\xd8\xb1\xd8\xa9.jpg",         /* صورة: Arabic */
    "\xf0\x9f\x98\x80.jpg",                         /* an emoji, beyond the BMP */
    repeated(ZHAO, 70) + ".jpg",                    /* 70 CJK characters */
    repeated(ZHAO, 80) + ".jpg",                    /* 244 bytes in UTF-8, 164 in GBK */
};
// clang-format on

void PrintTo(const code_page_case &c, std::ostream *os)
{
  *os << c.locale;
}

class code_page_test : public folder_test, public ::testing::WithParamInterface<code_page_case> {};

TEST_P(code_page_test, each_photo_gets_its_own_copy_or_one_refusal)
{
  if (!testing_windows_build())
    GTEST_SKIP() << "the code pages are the Windows program's";
  const code_page_case &c = GetParam();
  /* The command's environment names the folder of the locales. */
  std::string locpath;
  for (const std::string &word : tested_command())
    if (word.compare(0, 8, "LOCPATH=") == 0)
      locpath = word.substr(8);
  std::string locale_folder = locpath + "/" + c.locale;
  if (!path_exists(locale_folder)) {
#ifdef REJPEG_SET_UP_COMPLETE
    FAIL() << "no locale " << c.locale
           << " (made by the Wine prefix's fixture from package locales)";
#else
    GTEST_SKIP() << "no locale " << c.locale << " (package locales makes it)";
#endif
  }
  test_photos photos = make_photos({(int)NAMES.size(), "p%03d.jpg"});
  for (size_t i = 0; i < NAMES.size(); i++)
    put(NAMES[i], photos.sources[i]);

  run_options options;
  options.env = {std::string("LC_ALL=") + c.locale};
  run_result r = run_rejpeg({program_path(dir)}, root, options);

  std::vector<std::string> out_want = {CREATED, START}, err_want, copied;
  std::string folder = program_path(dir) + "\\";
  std::string output_folder = folder + "outfile\\";
  for (const std::string &name : NAMES) {
    SCOPED_TRACE(name);
    bool whole = true;
    std::string ansi = ansi_form(name, c, &whole);
    if ((output_folder + ansi).size() > 259) {
      out_want.push_back(skipped(shown(name, c)));
      err_want.push_back("path too long (over 259 bytes): " + shown(output_folder + name, c) +
                         "\n");
    } else if (!whole) {
      out_want.push_back(skipped(shown(name, c)));
      err_want.push_back("can't open " + shown(folder + name, c) + "\n");
    } else {
      out_want.push_back(written(shown(name, c)));
      copied.push_back(name);
    }
  }
  std::vector<std::string> out_lines = text_lines(r.out), err_lines = text_lines(r.err);
  /* Each line as text_lines gives it: without its \n, with the \r. */
  for (std::vector<std::string> *each : {&out_want, &err_want})
    for (std::string &line : *each)
      line = eol(line).substr(0, eol(line).size() - 1);
  for (std::vector<std::string> *each : {&out_want, &err_want, &out_lines, &err_lines})
    std::sort(each->begin(), each->end());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(out_lines, out_want);
  EXPECT_EQ(err_lines, err_want);

  /* Each copy made is its own photo's, under its own name, and no other. */
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(list_folder(dir + "/outfile"), copied);
  for (size_t i = 0; i < NAMES.size(); i++) {
    if (std::find(copied.begin(), copied.end(), NAMES[i]) != copied.end()) {
      EXPECT_EQ(copy_of(NAMES[i]), photos.copies[i]) << NAMES[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(code_pages, code_page_test,
                         ::testing::Values(code_page_case{"zh_CN.UTF-8", "CP936"},
                                           code_page_case{"en_US.UTF-8", "CP1252"}),
                         [](const ::testing::TestParamInfo<code_page_case> &info) {
                           return std::string(info.param.code_page);
                         });

} // namespace
