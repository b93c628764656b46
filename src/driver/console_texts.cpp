/*
 * console_texts.cpp: the walk's texts, byte for byte.  The code-page-936
 * table is what the program writes; the UTF-8 one says the same for a
 * terminal that cannot show code page 936.
 */
#include "console_texts.h"

#include "console.h"

// Each text beside what it says:
// clang-format off
static const console_texts texts_cp936 = {
    "\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbc" "outfile\n", /* created folder outfile */
    "\xb4\xed\xce\xf3\xa3\xba" "%d\n",              /* error: (full-width colon) */
    "\xbf\xaa\xca\xbc\xd1\xb9\xcb\xf5" "...\n",     /* start compressing */
    "%s\t\t",                                        /* entry name, two tabs */
    "\xcd\xea\xb3\xc9",                              /* done */
    "\n",
};

static const console_texts texts_utf8 = {
    "\xe5\x88\x9b\xe5\xbb\xba\xe7\x9b\xae\xe5\xbd\x95" "outfile\n",
    "\xe9\x94\x99\xe8\xaf\xaf\xef\xbc\x9a" "%d\n",
    "\xe5\xbc\x80\xe5\xa7\x8b\xe5\x8e\x8b\xe7\xbc\xa9" "...\n",
    "%s\t\t",
    "\xe5\xae\x8c\xe6\x88\x90",
    "\n",
};
// clang-format on

const console_texts *select_console_texts(void)
{
  return console_wants_utf8() ? &texts_utf8 : &texts_cp936;
}
