/*
 * console_posix.cpp: how the Linux program writes the texts and the names
 * between them (see console.h).
 */
#include "console.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "held_texts.h"
#include "windows_calls.h"
#include "name_order.h"

/* The character sets the program tells apart. */
enum codeset_kind { CODESET_OTHER, CODESET_UTF8, CODESET_GB };

/* The kind of a character set's name ("UTF-8", "utf8", "GBK", "gb18030"),
 * of which length bytes are looked at.  GB2312 is a part of GBK. */
static codeset_kind kind_of_codeset(const char *codeset, size_t length)
{
  const char *utf8_names[] = {"utf-8", "utf8"};
  const char *gb_names[] = {"gbk", "gb18030", "gb2312"};
  for (const char *name : utf8_names)
    if (length == strlen(name) && strncasecmp(codeset, name, length) == 0)
      return CODESET_UTF8;
  for (const char *name : gb_names)
    if (length == strlen(name) && strncasecmp(codeset, name, length) == 0)
      return CODESET_GB;
  return CODESET_OTHER;
}

/* The kind of character set a locale name such as "en_US.UTF-8",
 * "C.utf8@euro" or "zh_CN.GBK" names. */
static codeset_kind kind_of_locale_name(const char *name)
{
  const char *codeset = strchr(name, '.');
  if (codeset == NULL)
    return CODESET_OTHER;
  codeset++;
  return kind_of_codeset(codeset, strcspn(codeset, "@"));
}

/* The locale the environment names for the character set, as setlocale
 * reads it: LC_ALL, then LC_CTYPE, then LANG. */
static const char *named_ctype_locale(void)
{
  const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char *name : names) {
    const char *value = getenv(name);
    if (value != NULL && *value != '\0')
      return value;
  }
  return "";
}

/* The character set of the environment's locale.  Only the character set
 * is looked at; the C locale is put back so that nothing else the program
 * prints depends on the environment.  A locale that is named but not
 * installed still tells its character set by its name. */
static codeset_kind environment_codeset(void)
{
  codeset_kind kind;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char *codeset = nl_langinfo(CODESET);
    kind = codeset != nullptr ? kind_of_codeset(codeset, strlen(codeset)) : CODESET_OTHER;
  } else {
    kind = kind_of_locale_name(named_ctype_locale());
  }
  setlocale(LC_CTYPE, "C");
  return kind;
}

/* How the texts and the names are written, decided once for the run. */
struct console_encoding {
  int decided;
  int utf8_texts;           /* standard output is a UTF-8 terminal */
  int names_as_given;       /* names need no conversion to match the texts */
  int error_names_as_given; /* nor on standard error */
  iconv_t to_cp936;         /* UTF-8 to code page 936; (iconv_t)-1 if unavailable */
};

static console_encoding console = {0, 0, 0, 0, (iconv_t)-1};

static void decide_console_encoding(void)
{
  if (console.decided)
    return;
  console.decided = 1;
  codeset_kind kind = environment_codeset();
  console.utf8_texts = isatty(STDOUT_FILENO) && kind == CODESET_UTF8;
  /* Names on disk are in the locale's character set: in a GB locale they
   * are code page 936 already, and on a UTF-8 terminal they are shown as
   * the terminal reads them.  Elsewhere they are taken to be UTF-8, as
   * the system's own are, and shown in code page 936 like the texts.
   * Standard error is judged the same way, by its own terminal. */
  console.names_as_given = console.utf8_texts || kind == CODESET_GB;
  console.error_names_as_given =
      (isatty(STDERR_FILENO) && kind == CODESET_UTF8) || kind == CODESET_GB;
  if (!console.names_as_given || !console.error_names_as_given)
    console.to_cp936 = iconv_open("CP936", "UTF-8");
}

int console_wants_utf8(void)
{
  decide_console_encoding();
  return console.utf8_texts;
}

/* name (or a message holding names) in code page 936, into shown of
 * size bytes: one character at a time, so that a character the code page lacks, or a byte that is not
 * UTF-8, becomes one '?' and the rest is still converted.  Code page 936
 * never takes more bytes for a character than UTF-8 does, so a name that
 * fits its buffer fits here; a longer one would be cut short. */
static void convert_name_to_cp936(const char *name, char *shown, size_t size)
{
  size_t length = strlen(name);
  size_t at = 0, used = 0;
  while (at < length && used + 1 < size) {
    size_t start = at;
    long code = next_code_point(name, length, &at);
    if (code < 0) {
      shown[used++] = '?'; /* a byte that is not UTF-8 */
      at++;
      continue;
    }
    if (code < 0x80) {
      shown[used++] = (char)code;
      continue;
    }
    char *in = (char *)name + start; /* iconv only reads it */
    size_t in_left = at - start;
    char *out = shown + used;
    size_t out_left = size - 1 - used;
    if (console.to_cp936 != (iconv_t)-1 &&
        iconv(console.to_cp936, &in, &in_left, &out, &out_left) != (size_t)-1 && in_left == 0)
      used = (size_t)(out - shown);
    else
      shown[used++] = '?';
  }
  shown[used] = '\0';
}

void print_entry_name(const char *entry_format, const char *name)
{
  decide_console_encoding();
  if (console.names_as_given) {
    print_text(entry_format, name);
    return;
  }
  char shown[MAX_PATH];
  convert_name_to_cp936(name, shown, sizeof(shown));
  print_text(entry_format, shown);
}

void show_message_names(const char *message, char *shown, size_t size)
{
  decide_console_encoding();
  if (!console.error_names_as_given) {
    convert_name_to_cp936(message, shown, size);
    return;
  }
  size_t n = strlen(message);
  n = n < size ? n : size - 1;
  memcpy(shown, message, n);
  shown[n] = '\0';
}

void prepare_console(void)
{
  /* A standard stream the caller closed (rejpeg F >&-) would give its
   * number to the next file opened, a copy among them, and every text or
   * message meant for it would go into that copy: each is opened again on
   * /dev/null, or, failing that, on a folder, which takes no write. */
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    /* The lowest free number, fd itself: those below it are open. */
    if (open("/dev/null", O_RDWR | O_NOCTTY) < 0)
      open("/", O_RDONLY | O_DIRECTORY);
  }
  prepare_held_texts();
  /* Decided now, not first on the interrupt road, whose messages name
   * copies too and which may call nothing that opens a converter. */
  decide_console_encoding();
}

void write_error_line(const char *line, size_t size)
{
  ssize_t ignored = write(STDERR_FILENO, line, size);
  (void)ignored;
}
