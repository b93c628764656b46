/*
 * interrupts_posix.cpp: what SIGINT, SIGTERM and SIGHUP do (see
 * interrupts.h).
 */
#include "interrupts.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "held_texts.h"

static const int interrupt_numbers[] = {SIGINT, SIGTERM, SIGHUP};

/* The set of them, for the handler's sa_mask. */
static sigset_t interrupt_signals(void)
{
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : interrupt_numbers)
    sigaddset(&set, signal_number);
  return set;
}

/* Ctrl+C, SIGTERM, SIGHUP: the copy being written goes, the copies
 * already reported done take their names, and the walk, at its next safe
 * point, writes out the texts standard output holds; then the process
 * ends as the first interrupt ends it.  The handler stays in place: a
 * further interrupt while the names are being given and made durable ends
 * the process as soon as they are, a third ends it at once, naming the
 * copies not known to be durable, and one after the road ends it at once.
 * Whichever of these ends it, the texts standard output holds go out
 * first, where it takes a write.
 *
 * While the walk holds interrupts off (interrupts.h) the handler only
 * notes the interrupt, and the walk takes the interrupt road itself as it
 * lets go: a flag costs nothing, where blocking signals costs two system
 * calls each time. */
static volatile sig_atomic_t interrupt_number = 0; /* the first one */
static volatile sig_atomic_t walk_holds_interrupts = 0;
static volatile sig_atomic_t interrupt_deferred = 0;
static volatile sig_atomic_t road_taken = 0;
static volatile sig_atomic_t names_pending = 0; /* from the first until the names
                                                    are durable */
static volatile sig_atomic_t hurried = 0;       /* further ones that came meanwhile */
static volatile sig_atomic_t road_done = 0;
static int (*interrupt_road)(void);
static void (*report_doubts)(void);

/* How long the walk has, once the names are given, to reach a safe point
 * and write its texts out, before the process ends without them: a photo
 * being read from a device that does not answer, or a write that blocks,
 * never keeps an interrupted run alive. */
#define SAFE_POINT_SECONDS 2

/* Gives signal_number the handler (with nothing blocked while it runs)
 * and lets it through. */
static void take_and_unblock(int signal_number, void (*handler)(int))
{
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, NULL);
  sigset_t just_it;
  sigemptyset(&just_it);
  sigaddset(&just_it, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_it, NULL);
}

/* Ends the process at once, as the first interrupt ends it, the texts
 * written out first where standard output takes them. */
[[noreturn]] static void end_now(void)
{
  int signal_number = interrupt_number;
  send_texts_at_end();
  take_and_unblock(signal_number, SIG_DFL);
  raise(signal_number); /* back to its default: the process ends here */
  _exit(128 + signal_number);
}

/* Ends the process as end_now does, once the walk's write of its texts
 * (if it is in one) has returned, so that those bytes go out once. */
static void end_soon(void)
{
  if (texts_being_written())
    end_once_texts_written(end_now);
  else
    end_now();
}

static void end_on_safe_point_alarm(int signal_number)
{
  (void)signal_number;
  end_now();
}

static void end_on_interrupt(int signal_number);

/* The interrupts this handler takes get their default action back: a
 * signal a handler takes never cuts short a wait that only a signal
 * ending the process does (a read from a FUSE daemon that does not
 * answer), so a walk on its way to its safe point could otherwise wait
 * there for good, whatever the user sends. */
static void restore_default_actions(void)
{
  struct sigaction current, default_action;
  memset(&default_action, 0, sizeof(default_action));
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number : interrupt_numbers)
    if (sigaction(signal_number, NULL, &current) == 0 && current.sa_handler == end_on_interrupt)
      sigaction(signal_number, &default_action, NULL);
}

void interrupt_road_done(void)
{
  road_done = 1;
  names_pending = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  /* The names are durable: a further interrupt ends the process at once,
   * as one that came meanwhile does now. */
  restore_default_actions();
  take_and_unblock(SIGALRM, end_on_safe_point_alarm);
  alarm(SAFE_POINT_SECONDS);
  if (!texts_can_go_out())
    end_now();
  if (hurried)
    end_soon();
}

static void take_interrupt_road(void)
{
  /* A further interrupt meanwhile only notes itself (see end_on_interrupt). */
  sigset_t interrupts = interrupt_signals();
  sigprocmask(SIG_UNBLOCK, &interrupts, NULL);
  if (interrupt_road())
    interrupt_road_done();
  /* Else the walk is waiting for the device: it commits, and says when
   * the road is done. */
}

static void end_on_interrupt(int signal_number)
{
  int saved_errno = errno;
  if (interrupt_number != 0) {
    /* A further interrupt: once the names are durable, at once; a third
     * before that, at once too, naming what is not known to be durable. */
    if (!names_pending)
      end_soon();
    hurried = hurried + 1;
    if (hurried == 2) {
      /* A further one ends even a write that blocks here. */
      restore_default_actions();
      sigset_t interrupts = interrupt_signals();
      sigprocmask(SIG_UNBLOCK, &interrupts, NULL);
      send_texts_at_end();
      report_doubts();
      end_now();
    }
    errno = saved_errno;
    return;
  }
  interrupt_number = signal_number;
  names_pending = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (walk_holds_interrupts) {
    interrupt_deferred = 1;
    errno = saved_errno; /* the walk goes on where it was */
    return;
  }
  take_interrupt_road();
  errno = saved_errno;
}

int hold_interrupts(void)
{
  walk_holds_interrupts = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (road_done) {
    walk_holds_interrupts = 0;
    return 0;
  }
  return 1;
}

void release_interrupts(void)
{
  std::atomic_signal_fence(std::memory_order_seq_cst);
  walk_holds_interrupts = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (interrupt_deferred) {
    interrupt_deferred = 0;
    take_interrupt_road();
  }
}

void enter_interrupt_road(void)
{
  road_taken = 1;
}

void leave_interrupt_road(void)
{
  road_taken = 0;
}

int on_interrupt_road(void)
{
  return road_taken;
}

void end_interrupted_process(void)
{
  /* A reader that is slow is waited for, until the alarm. */
  send_texts();
  end_now();
}

void end_if_interrupted(void)
{
  if (road_done)
    end_interrupted_process();
}

void prepare_interrupts(int (*commit_on_interrupt)(void), void (*doubts)(void))
{
  interrupt_road = commit_on_interrupt;
  report_doubts = doubts;
  /* A reader that goes away, or a file-size limit, is a failed write like
   * any other: the walk goes on past standard output, and a copy that
   * cannot be written is reported as any failed write. */
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = end_on_interrupt;
  action.sa_mask = interrupt_signals();
  /* A write of the texts that the interrupt comes upon goes on afterwards,
   * rather than failing and losing what the stream held. */
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; i++) {
    struct sigaction inherited;
    /* An interrupt the caller ignores (nohup, a background job) stays
     * ignored. */
    if (sigaction(interrupt_numbers[i], NULL, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
      continue;
    sigaction(interrupt_numbers[i], &action, NULL);
  }
}
