/*
 * name_order.cpp: the Windows build's order of names, for the Linux
 * program's listing (name_order.h): the upper case of code units, the
 * UTF-8 decoder, the key and the comparison; and the wildcard match.
 */
#include "name_order.h"
#include "upcase_table.h"

/* The upper case of one UTF-16 code unit, from the table of the Windows
 * build's listing. */
char16_t upcase_unit(char16_t unit)
{
  size_t low = 0, high = upcase_run_count;
  while (low < high) {
    size_t middle = (low + high) / 2;
    const upcase_run &run = upcase_runs[middle];
    if (unit > run.last) {
      low = middle + 1;
    } else if (unit < run.first) {
      high = middle;
    } else {
      if ((unit - run.first) % run.stride != 0)
        return unit;
      return (char16_t)((unit + run.delta) & 0xFFFF);
    }
  }
  return unit;
}

/* The code point of the UTF-8 sequence at name[*at], advancing *at past
 * it; -1 when the bytes there are not a valid sequence (overlong forms,
 * surrogates and values past U+10FFFF are not). */
long next_code_point(const std::string &name, size_t *at)
{
  return next_code_point(name.data(), name.size(), at);
}

long next_code_point(const char *name, size_t name_length, size_t *at)
{
  const unsigned char *s = (const unsigned char *)name + *at;
  size_t left = name_length - *at;
  unsigned char lead = s[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF; /* the second byte's range */
  long value;
  if (lead < 0x80) {
    *at += 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    else if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F;
  } else {
    return -1;
  }
  if (left < length || s[1] < low || s[1] > high)
    return -1;
  for (size_t i = 1; i < length; i++) {
    if ((s[i] & 0xC0) != 0x80)
      return -1;
    value = (value << 6) | (s[i] & 0x3F);
  }
  *at += length;
  return value;
}

/* What a name sorts by.  Windows compares names by their UTF-16 code units
 * after upper-casing each (upper, not lower: so `_` and `[` sort after the
 * letters, as they do there); a name that is valid UTF-8 gets the same key
 * (characters beyond the BMP as their two surrogates, never upper-cased).
 * A name that is not valid UTF-8 has no characters to compare: each of
 * its bytes is one unit, ASCII letters upper-cased as before and any other
 * byte b at U+FF00 + b, so that such names keep their byte order among
 * themselves and sort after almost every valid name with the same start,
 * near where Windows sorts the replacement character it shows for them. */
std::u16string name_sort_key(const std::string &name)
{
  std::u16string key;
  size_t at = 0;
  while (at < name.size()) {
    long c = next_code_point(name, &at);
    if (c < 0) {
      key.clear();
      for (unsigned char byte : name)
        key.push_back(byte < 0x80 ? upcase_unit(byte) : (char16_t)(0xFF00 + byte));
      return key;
    }
    if (c < 0x10000) {
      key.push_back(upcase_unit((char16_t)c));
    } else {
      key.push_back((char16_t)(0xD800 + ((c - 0x10000) >> 10)));
      key.push_back((char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return key;
}

/* By key, then by the bytes (a.jpg after A.jpg): a strict weak order over
 * any names, valid UTF-8 or not.  For two valid names whose keys are equal
 * the bytes give the order of the code units, as on Windows. */
bool name_before(const std::u16string &key_a, const std::string &a, const std::u16string &key_b,
                 const std::string &b)
{
  if (key_a != key_b)
    return key_a < key_b;
  return a < b;
}

static int upper_ascii(unsigned char c)
{
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

/* '*' matches any run of bytes, '?' any one byte; letters match either case. */
bool wildcard_match(const char *pattern, const char *name)
{
  const char *star = nullptr; /* last '*' seen, for backtracking */
  const char *resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && upper_ascii((unsigned char)*pattern) ==
                                                   upper_ascii((unsigned char)*name))) {
      pattern++;
      name++;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*')
    pattern++;
  return *pattern == '\0';
}
