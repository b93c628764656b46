/*
 * held_texts_posix.cpp: the texts standard output holds, on Linux (see
 * held_texts.h).  An interrupt's handler runs on the walk's own thread,
 * between any two of its instructions: one that came while the walk was
 * in a write of the texts cannot tell whether those bytes are out.  So
 * the walk notes when it is writing; an end that may wait is put off
 * until the write returns (end_once_texts_written), and one that may not
 * writes nothing of what the walk was writing.
 */
#include "held_texts.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

static char held[HELD_BYTES];
static volatile sig_atomic_t held_sent = 0;   /* bytes of held[] already out */
static volatile sig_atomic_t held_filled = 0; /* bytes of held[] in use */
static volatile sig_atomic_t writing = 0;     /* the walk writes held_sent..held_filled */
static volatile sig_atomic_t sent_at_end = 0; /* the end has taken them over */
static void (*volatile end_after_write)(void) = NULL;
static int each_text_alone = 0;

void prepare_held_texts(void)
{
  each_text_alone = isatty(STDOUT_FILENO);
}

int texts_can_go_out(void)
{
  struct pollfd out;
  out.fd = STDOUT_FILENO;
  out.events = POLLOUT;
  out.revents = 0;
  return poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0;
}

int texts_being_written(void)
{
  return writing;
}

void end_once_texts_written(void (*end)(void))
{
  end_after_write = end;
}

void send_texts(void)
{
  while (held_filled > held_sent && !sent_at_end) {
    writing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ssize_t n = write(STDOUT_FILENO, held + held_sent, (size_t)(held_filled - held_sent));
    int failed = n < 0 ? errno : 0;
    if (n > 0)
      held_sent = held_sent + (sig_atomic_t)n;
    else if (failed != EINTR && failed != EAGAIN)
      held_sent = held_filled; /* lost, as a stream loses what it cannot write */
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (end_after_write != NULL)
      end_after_write();
    if (failed == EAGAIN) { /* a descriptor another program made nonblocking */
      struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, -1);
    }
  }
  /* The count first: the end reads held_sent up to held_filled. */
  held_filled = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held_sent = 0;
}

void hold_text(const char *text, size_t size)
{
  if ((size_t)held_filled + size > sizeof(held))
    send_texts();
  /* The bytes first, then the count: the end writes only what is whole. */
  memcpy(held + held_filled, text, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held_filled = held_filled + (sig_atomic_t)size;
  if (each_text_alone)
    send_texts();
}

void send_texts_at_end(void)
{
  sig_atomic_t before = sent_at_end;
  sent_at_end = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  /* One writer at the end; what the walk is writing is not written
   * again; a reader that does not read waits for nobody. */
  if (before || writing || !texts_can_go_out())
    return;
  const char *texts = held + held_sent;
  long left = (long)held_filled - (long)held_sent;
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, texts, (size_t)left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    texts += n;
    left -= (long)n;
  }
}
