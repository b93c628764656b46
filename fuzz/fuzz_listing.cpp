/*
 * fuzz_listing.cpp: libFuzzer target for the Linux listing's names: the
 * input is cut into entry names (any bytes, up to 255 a name, as a Linux
 * folder allows; each name's ASCII upper case is added beside it, so that
 * names of one key meet), which go through the name key (name_sort_key),
 * the comparison the listing sorts with (name_before) and the wildcard
 * match of its searches (wildcard_match), with a pattern cut from the
 * input as well.  It aborts, naming the check and the names in hex, when:
 *   - the order is no strict weak order: a name before itself, a and b
 *     each before the other, a before b before c but not a before c, or a
 *     incomparable with b and b with c but not a with c;
 *   - the key and the comparison disagree: a key below another's whose
 *     name is not before the other's (with the order's asymmetry, so
 *     never a name before another whose key is above), or two different
 *     names left incomparable (then the listing's order would be the
 *     sort's whim);
 *   - the key does not fold ASCII letter case (names differing only in it
 *     must sort next to each other);
 *   - "*.jpg" (and the sweep's "*.rj~") does not match exactly the names
 *     ending in that suffix in any ASCII letter case, or the pattern from
 *     the input gives another answer than a plain table of what matches
 *     what.
 * The wildcard sees what a C string of each name holds: its bytes up to
 * the first NUL, which no entry name contains.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "name_order.h"

namespace {

/* Names an input is cut into, before their upper-case twins. */
const size_t MOST_NAMES = 12;
/* The longest name a Linux folder holds. */
const size_t NAME_MAX_BYTES = 255;
const size_t PATTERN_MAX_BYTES = 12;

unsigned char fold(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

std::string ascii_upper(const std::string &name)
{
  std::string upper = name;
  for (char &c : upper)
    if (c >= 'a' && c <= 'z')
      c = (char)(c - 'a' + 'A');
  return upper;
}

std::string hex(const std::string &name)
{
  static const char digits[] = "0123456789abcdef";
  std::string text = "\"";
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      text += (char)c;
    } else {
      text += "\\x";
      text += digits[c >> 4];
      text += digits[c & 15];
    }
  }
  return text + "\"";
}

[[noreturn]] void fail(const char *check, const std::vector<const std::string *> &names)
{
  fprintf(stderr, "fuzz_listing: %s:", check);
  for (const std::string *name : names)
    fprintf(stderr, " %s", hex(*name).c_str());
  fprintf(stderr, "\n");
  abort();
}

/* true when name ends in suffix, ASCII letters in either case. */
bool ends_with_folded(const std::string &name, const std::string &suffix)
{
  if (name.size() < suffix.size())
    return false;
  for (size_t i = 0; i < suffix.size(); i++)
    if (fold((unsigned char)name[name.size() - suffix.size() + i]) !=
        fold((unsigned char)suffix[i]))
      return false;
  return true;
}

/* What matches what, written as a table: tail[i * (n + 1) + j] is true
 * when pattern[i..] matches name[j..] (n the name's length). */
bool table_match(const std::string &pattern, const std::string &name)
{
  size_t m = pattern.size(), n = name.size(), row = n + 1;
  std::vector<char> tail((m + 1) * row, 0);
  tail[m * row + n] = 1;
  for (size_t i = m; i-- > 0;) {
    unsigned char p = (unsigned char)pattern[i];
    for (size_t j = n + 1; j-- > 0;) {
      if (p == '*')
        tail[i * row + j] = tail[(i + 1) * row + j] || (j < n && tail[i * row + j + 1]);
      else if (j < n && (p == '?' || fold(p) == fold((unsigned char)name[j])))
        tail[i * row + j] = tail[(i + 1) * row + j + 1];
    }
  }
  return tail[0];
}

/* The bytes a C string of s holds. */
std::string c_string(const std::string &s)
{
  return std::string(s.c_str());
}

/* Neither of names i and j before the other, in the n x n table before. */
bool incomparable(const std::vector<char> &before, size_t n, size_t i, size_t j)
{
  return !before[i * n + j] && !before[j * n + i];
}

void check_wildcards(const std::string &pattern, const std::string &name)
{
  std::string entry = c_string(name);
  if (entry.empty())
    return; /* no entry has an empty name */
  for (const std::string suffix : {".jpg", ".rj~"}) {
    std::string star = "*" + suffix;
    if (wildcard_match(star.c_str(), entry.c_str()) != ends_with_folded(entry, suffix))
      fail("the wildcard *SUFFIX and the names ending in SUFFIX differ", {&star, &entry});
  }
  std::string p = c_string(pattern);
  if (wildcard_match(p.c_str(), entry.c_str()) != table_match(p, entry))
    fail("the wildcard and the table of matches differ", {&p, &entry});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FuzzedDataProvider input(data, size);
  std::string pattern = input.ConsumeRandomLengthString(PATTERN_MAX_BYTES);
  std::vector<std::string> names;
  while (names.size() < 2 * MOST_NAMES && input.remaining_bytes() > 0) {
    names.push_back(input.ConsumeRandomLengthString(NAME_MAX_BYTES));
    std::string upper = ascii_upper(names.back());
    if (upper != names.back())
      names.push_back(upper);
  }

  size_t n = names.size();
  std::vector<std::u16string> keys;
  for (const std::string &name : names) {
    keys.push_back(name_sort_key(name));
    if (name_sort_key(ascii_upper(name)) != keys.back())
      fail("the key does not fold ASCII letter case", {&name});
    check_wildcards(pattern, name);
  }

  /* before[i * n + j]: names[i] comes before names[j]. */
  std::vector<char> before(n * n);
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j < n; j++)
      before[i * n + j] = name_before(keys[i], names[i], keys[j], names[j]);

  /* The order alone first: a strict weak order. */
  for (size_t i = 0; i < n; i++) {
    const std::string *a = &names[i];
    if (before[i * n + i])
      fail("a name before itself", {a});
    for (size_t j = 0; j < n; j++) {
      const std::string *b = &names[j];
      if (before[i * n + j] && before[j * n + i])
        fail("each name before the other", {a, b});
      for (size_t k = 0; k < n; k++) {
        const std::string *c = &names[k];
        if (before[i * n + j] && before[j * n + k] && !before[i * n + k])
          fail("a before b before c, but a not before c", {a, b, c});
        if (incomparable(before, n, i, j) && incomparable(before, n, j, k) &&
            !incomparable(before, n, i, k))
          fail("a incomparable with b and b with c, but a not with c", {a, b, c});
      }
    }
  }
  /* Then the order and the key: the order follows the key, and only a
   * name and itself are incomparable. */
  for (size_t i = 0; i < n; i++) {
    for (size_t j = 0; j < n; j++) {
      const std::string *a = &names[i], *b = &names[j];
      if (keys[i] < keys[j] && !before[i * n + j])
        fail("a key below the other's, its name not before the other", {a, b});
      if (incomparable(before, n, i, j) && *a != *b)
        fail("two different names neither before the other", {a, b});
    }
  }
  return 0;
}
