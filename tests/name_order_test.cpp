/*
 * name_order_test.cpp: the Linux listing's order of names, pinned
 * directly: the UTF-8 decoder at the edges of every range, the upper case
 * of code units where the table is easy to get wrong, the keys of valid
 * and invalid names, and the comparison.  No program is started.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "name_order.h"

namespace {

// Tables of byte strings and expected results check four functions from name_order.h, each
// building on the kind of result checked before it: decoding one code point, upper-casing one
// UTF-16 code unit, building a whole name's sort key, and comparing two names by key and bytes.
// Each test walks its table and names the current row with SCOPED_TRACE, so a failure shows which
// case broke. The tests share constant tables and no changing state, so they may run in any order.
struct code_point_case {
  const char *what;
  // A std::string, not a char pointer, so that the NUL row can carry its length of 2; a pointer
  // would end at the NUL and give an empty name.
  std::string bytes; /* a name starting with the sequence, then "x" */
  // Failure needs a negative value because 0 is a valid result, the one for a NUL byte.
  long code_point;   /* -1: not a valid sequence */
  // 0 for a bad sequence means that the position stays put: a caller that wants to go on must step
  // over the byte itself.
  size_t length;     /* how far the decoder advances; 0 when invalid */
};

// clang-format off
const std::vector<code_point_case> code_point_cases = {
    {"ASCII",                         "Ax",                     0x41,     1},
    {"NUL is a character",            std::string("\0x", 2),    0x00,     1},
    {"two bytes, lowest",             "\xc2\x80x",              0x80,     2},
    {"two bytes, highest",            "\xdf\xbfx",              0x7FF,    2},
    {"overlong two bytes C0",         "\xc0\x80x",              -1,       0},
    {"overlong two bytes C1",         "\xc1\xbfx",              -1,       0},
    {"three bytes, lowest",           "\xe0\xa0\x80x",          0x800,    3},
    {"overlong three bytes E0 80",    "\xe0\x80\x80x",          -1,       0},
    {"overlong three bytes E0 9F",    "\xe0\x9f\xbfx",          -1,       0},
    {"last before the surrogates",    "\xed\x9f\xbfx",          0xD7FF,   3},
    {"high surrogate ED A0 80",       "\xed\xa0\x80x",          -1,       0},
    {"low surrogate ED BF BF",        "\xed\xbf\xbfx",          -1,       0},
    {"first after the surrogates",    "\xee\x80\x80x",          0xE000,   3},
    {"three bytes, highest",          "\xef\xbf\xbfx",          0xFFFF,   3},
    {"four bytes, lowest",            "\xf0\x90\x80\x80x",      0x10000,  4},
    {"overlong four bytes F0 8F",     "\xf0\x8f\xbf\xbfx",      -1,       0},
    {"overlong four bytes F0 80",     "\xf0\x80\x80\x80x",      -1,       0},
    {"U+10FFFF",                      "\xf4\x8f\xbf\xbfx",      0x10FFFF, 4},
    {"beyond U+10FFFF: F4 90",        "\xf4\x90\x80\x80x",      -1,       0},
    {"beyond U+10FFFF: F5",           "\xf5\x80\x80\x80x",      -1,       0},
    {"lead FE",                       "\xfex",                  -1,       0},
    {"lead FF",                       "\xffx",                  -1,       0},
    {"a continuation byte alone",     "\x80x",                  -1,       0},
    {"two bytes, second not 10xxxxxx", "\xc3x",                 -1,       0},
    {"three bytes, third not 10xxxxxx", "\xe2\x82x",            -1,       0},
    {"four bytes, fourth not 10xxxxxx", "\xf0\x9f\x98x",        -1,       0},
    {"third byte 11xxxxxx",           "\xe2\x82\xc0x",          -1,       0},
};

/* Cut short by the end of the name: never read past it. */
const std::vector<std::string> truncated_names = {
    "\xc3", "\xe2", "\xe2\x82", "\xf0", "\xf0\x9f", "\xf0\x9f\x98",
};
// clang-format on

TEST(name_order, the_decoder_takes_every_valid_sequence_and_no_other)
{
  for (const code_point_case &c : code_point_cases) {
    SCOPED_TRACE(c.what);
    size_t at = 0;
    // For E0 A0 80 the lead byte gives 0 and the second 0x20 shifted left by 6, so 0x800, and the
    // position moves from 0 to 3, just before the "x".
    EXPECT_EQ(next_code_point(c.bytes, &at), c.code_point);
    EXPECT_EQ(at, c.length);
  }
  for (const std::string &name : truncated_names) {
    SCOPED_TRACE(testing::PrintToString(name));
    /* Only the name's own bytes, with nothing readable after them. */
    std::string exact(name.data(), name.size());
    exact.shrink_to_fit();
    size_t at = 0;
    EXPECT_EQ(next_code_point(exact, &at), -1);
    // A sequence that runs out of bytes leaves the position alone, as an invalid one does.
    EXPECT_EQ(at, 0u);
  }
}

TEST(name_order, the_decoder_goes_on_from_where_it_stopped)
{
  // Sequences of 1, 2, 3 and 4 bytes in a row, so the position goes 0, 1, 3, 6 and ends at 10, the
  // size of the name.
  std::string name = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  std::vector<long> got;
  size_t at = 0;
  while (at < name.size()) {
    long c = next_code_point(name, &at);
    // This must be an ASSERT: after -1 the position has not moved, and a loop that went on would
    // never end.
    ASSERT_GE(c, 0);
    got.push_back(c);
  }
  EXPECT_EQ(got, (std::vector<long>{0x61, 0xE9, 0x20AC, 0x1F600}));
}

TEST(name_order, code_units_are_upper_cased_as_the_windows_build_does)
{
  struct upcase_case {
    // Equal values mean that the unit stays as it is. Several such rows differ from Unicode's own
    // upper case, which takes final sigma to 0x03A3 and dotless i to "I", so a general-purpose
    // conversion would fail here.
    char16_t unit, upper;
    const char *what;
  };
  // clang-format off
  const std::vector<upcase_case> cases = {
      {u'a', u'A', "ASCII"},                 {u'A', u'A', "already upper"},
      {u'z', u'Z', "ASCII, last"},           {u'_', u'_', "not a letter"},
      {0x00E9, 0x00C9, "e acute"},           {0x00F7, 0x00F7, "division sign, inside the run"},
      {0x00FF, 0x0178, "y diaeresis"},       {0x0101, 0x0100, "A macron, every second unit"},
      {0x0100, 0x0100, "A macron, upper"},   {0x0102, 0x0102, "A breve, upper"},
      {0x0103, 0x0102, "a breve"},           {0x03C3, 0x03A3, "sigma"},
      {0x03C2, 0x03C2, "final sigma"},       {0x00B5, 0x00B5, "micro sign"},
      {0x00DF, 0x00DF, "sharp s"},           {0x0131, 0x0131, "dotless i"},
      {0x017F, 0x017F, "long s"},            {0x01C5, 0x01C5, "title-case digraph"},
      {0x1E9E, 0x1E9E, "capital sharp s"},   {0x1FB3, 0x1FBC, "alpha with ypogegrammeni"},
      {0x0451, 0x0401, "Cyrillic io"},       {0xFF41, 0xFF21, "fullwidth a"},
      {0xD801, 0xD801, "a surrogate"},       {0xDC28, 0xDC28, "a low surrogate"},
      {0xFFFF, 0xFFFF, "last unit"},         {0x0000, 0x0000, "first unit"},
  };
  // clang-format on
  for (const upcase_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The casts make a mismatch print as plain numbers, readable for surrogates and other units
    // that are no character alone.
    EXPECT_EQ((int)upcase_unit(c.unit), (int)c.upper);
  }
}

// One bad sequence changes the key of the whole name: in "z", C3 A9, FF the valid pair C3 A9
// becomes 0xFFC3 and 0xFFA9, not 0x00C9. Bytes from 0x80 up become 0xFF00 plus the byte, while
// ASCII is still folded, "z" to "Z".
TEST(name_order, keys_are_upper_cased_code_units_or_bytes_for_what_is_not_utf8)
{
  struct key_case {
    const char *what;
    std::string name;
    // Units, not code points: U+10428 less 0x10000 is 0x428, which splits into 0xD801 and 0xDC28.
    std::u16string key;
  };
  // clang-format off
  const std::vector<key_case> cases = {
      {"ASCII, folded",              "ab_[",                 u"AB_["},
      {"two-byte letters folded",    "\xc3\xa9\xce\xb1",     {0x00C9, 0x0391}},
      {"left as they are",           "\xc3\x9f\xcf\x82",     {0x00DF, 0x03C2}},
      {"beyond the BMP: surrogates, never folded", "\xf0\x90\x90\xa8", {0xD801, 0xDC28}},
      {"an invalid byte: every byte alone", "z\xc3\xa9\xff", {u'Z', 0xFFC3, 0xFFA9, 0xFFFF}},
      {"a surrogate's bytes",        "a\xed\xa0\x80",        {u'A', 0xFFED, 0xFFA0, 0xFF80}},
      {"an overlong NUL",            "\xc0\x80",             {0xFFC0, 0xFF80}},
      {"an overlong E0 form",        "\xe0\x80\xaf",         {0xFFE0, 0xFF80, 0xFFAF}},
      {"beyond U+10FFFF",            "\xf4\x90\x80\x80",     {0xFFF4, 0xFF90, 0xFF80, 0xFF80}},
      {"cut short at the end",       "b\xe2\x82",            {u'B', 0xFFE2, 0xFF82}},
      {"empty",                      "",                     u""},
  };
  // clang-format on
  for (const key_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(name_sort_key(c.name), c.key);
  }
}

bool before(const std::string &a, const std::string &b)
{
  // Each key must come from the name passed beside it, since the bytes settle what equal keys
  // leave open.
  return name_before(name_sort_key(a), a, name_sort_key(b), b);
}

// Folding upward puts "Z" (0x5A) before "_" (0x5F); folding downward would reverse them. Comparing
// units puts U+10400, whose key starts with 0xD801, before U+E000, though its code point is
// higher.
TEST(name_order, names_compare_by_key_then_by_bytes)
{
  struct order_case {
    const char *what;
    // Some literals are split after an escape because a hex escape takes in every hex digit that
    // follows: "\xc9" "35" in one piece would be a single escape.
    std::string first, second;
  };
  // clang-format off
  const std::vector<order_case> cases = {
      {"letter case aside",                  "a.jpg",           "B.jpg"},
      {"a tie broken by the bytes",          "A.jpg",           "a.jpg"},
      {"underscore after the letters",       "Z.jpg",           "_.jpg"},
      {"a prefix first",                     "a",               "a.jpg"},
      {"a tie of accented letters",          "\xc3\x96" "a",    "\xc3\xb6" "A"},
      {"folded e acute after E",             "E",               "\xc3\xa9"},
      {"surrogates before private use",      "\xf0\x90\x90\x80", "\xee\x80\x80"},
      {"Deseret: nothing folded past the BMP", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},
      {"valid before a byte that is not",    "\xc3\xa9",        "\xe9"},
      {"invalid names by their bytes",       "\xc9" "35",       "\xe9" "36"},
      {"a surrogate's bytes after the valid", "\xef\xbd\x81",   "\xed\xa0\x80"},
      {"an overlong form after the valid",   "\xc3\xa9",        "\xe0\x80\x80"},
  };
  // clang-format on
  for (const order_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(before(c.first, c.second));
    // The reverse must be false even where the keys are equal: both accented names have the key
    // 0x00D6, 0x0041, and byte 0x96 against 0xB6 decides.
    EXPECT_FALSE(before(c.second, c.first));
  }
  // A name is never before itself, as sorting requires; the four cover plain, invalid, folded and
  // empty names.
  for (const char *name : {"a", "\xff", "\xc3\xa9", ""})
    EXPECT_FALSE(before(name, name)) << "irreflexive";
}

} // namespace
