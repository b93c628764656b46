/*
 * name_order.h: the order in which the Linux program's listing yields
 * names, the Windows build's: by UTF-16 code units upper-cased one by one
 * with the table of upcase_table.cpp, ties broken by the bytes; and which
 * names a search's wildcard keeps.  Used by the listing
 * (windows_calls_posix.cpp) and the names shown (console_posix.cpp);
 * nothing here touches the file system.
 */
#ifndef REJPEG_NAME_ORDER_H
#define REJPEG_NAME_ORDER_H

#include <stddef.h>

#include <string>

/* The upper case of one UTF-16 code unit; the unit itself when the table
 * leaves it as it is. */
char16_t upcase_unit(char16_t unit);

/* The code point of the UTF-8 sequence at name[*at] (*at < name.size()),
 * advancing *at past it; -1, with *at unchanged, when the bytes there are
 * not a valid sequence: overlong forms, surrogates, values past U+10FFFF,
 * sequences cut short or with a byte that does not continue them. */
long next_code_point(const std::string &name, size_t *at);
/* The same over length bytes at name, allocating nothing (a signal
 * handler's message may be converted with it). */
long next_code_point(const char *name, size_t length, size_t *at);

/* What a name sorts by.  A valid UTF-8 name: its UTF-16 code units, each
 * upper-cased (characters beyond the BMP as their two surrogates, never
 * upper-cased).  Any other name: one unit a byte, ASCII letters
 * upper-cased and every other byte b at U+FF00 + b. */
std::u16string name_sort_key(const std::string &name);

/* true when the name a, whose key is key_a, comes before b: by key, then
 * by the bytes (A.jpg before a.jpg).  A strict weak order over any names,
 * valid UTF-8 or not. */
bool name_before(const std::u16string &key_a, const std::string &a, const std::u16string &key_b,
                 const std::string &b);

/* true when the name matches the pattern: '*' matches any run of bytes,
 * '?' any one byte, any other byte itself, ASCII letters in either case. */
bool wildcard_match(const char *pattern, const char *name);

#endif /* REJPEG_NAME_ORDER_H */
