/*
 * process_posix.cpp: process set-up of the Linux program: how the console
 * texts are written, how the heap serves picture buffers, and what signals
 * do.
 */
#include "platform.h"

#include <langinfo.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "temporary_copy.h"

/* 1 when a locale name such as "en_US.UTF-8" or "C.utf8@euro" names the
 * UTF-8 character set. */
static int locale_name_says_utf8(const char *name)
{
  const char *codeset = strchr(name, '.');
  if (codeset == NULL)
    return 0;
  codeset++;
  size_t length = strcspn(codeset, "@");
  return (length == 5 && strncasecmp(codeset, "utf-8", 5) == 0) ||
         (length == 4 && strncasecmp(codeset, "utf8", 4) == 0);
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

int console_wants_utf8(void)
{
  if (!isatty(STDOUT_FILENO))
    return 0;
  /* Only the character set is looked at; the C locale is put back so that
   * nothing else the program prints depends on the environment.  A UTF-8
   * locale that is named but not installed still means a UTF-8 terminal. */
  int utf8;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char *codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
  } else {
    utf8 = locale_name_says_utf8(named_ctype_locale());
  }
  setlocale(LC_CTYPE, "C");
  return utf8;
}

void prepare_console(void)
{
  /* A terminal shows each entry's name when its work starts, as the
   * Windows console does; files and pipes keep the default buffering. */
  if (isatty(STDOUT_FILENO))
    setvbuf(stdout, NULL, _IONBF, 0);
}

void prepare_picture_heap(void)
{
  /* By default each picture buffer above the allocator's threshold (at
   * most 32 MB) is a mapping of its own, unmapped when released, and the
   * next picture faults every page in anew.  Up to 1 GiB the buffers now
   * come from the heap, which keeps what it has. */
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

unsigned char *obtain_picture_block(size_t size)
{
  return (unsigned char *)malloc(size);
}

void release_picture_block(unsigned char *block)
{
  free(block);
}

void release_kept_picture_block(void)
{
  /* The heap keeps the pages itself (prepare_picture_heap). */
}

/* Ctrl+C, SIGTERM, SIGHUP: the copy being written goes, then the process
 * ends as the signal ends it (the disposition is back to the default, and
 * the signal stays blocked until the handler returns). */
static void end_on_interrupt(int signal_number)
{
  remove_pending_copy();
  raise(signal_number);
}

void prepare_signals(void)
{
  /* A reader that goes away, or a file-size limit, is a failed write like
   * any other: the walk goes on past standard output, and a copy that
   * cannot be written takes the write-error road. */
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = end_on_interrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signal_number : interrupts) {
    struct sigaction inherited;
    /* An interrupt the caller ignores (nohup, a background job) stays
     * ignored. */
    if (sigaction(signal_number, NULL, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, NULL);
  }
}
