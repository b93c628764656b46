/*
 * interrupts_posix.cpp: what SIGINT, SIGTERM and SIGHUP do (see
 * interrupts.h).
 */
#include "interrupts.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

static const int interrupt_numbers[] = {SIGINT, SIGTERM, SIGHUP};
static int interrupt_handled[3]; /* not inherited as ignored */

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
 * already reported done take their names, then the process ends as the
 * signal ends it.  The other interrupts are blocked on entry (sa_mask), so
 * one handler never runs inside another; once every interrupt is back to
 * its default, they are let through again, and a further one ends the
 * process at once, even in the middle of the commit.
 *
 * While the walk holds interrupts off (interrupts.h) the
 * handler only notes the interrupt, and the walk takes the interrupt road
 * itself as it lets go: a flag costs nothing, where blocking signals costs
 * two system calls each time. */
static volatile sig_atomic_t interrupt_number = 0;
static volatile sig_atomic_t walk_holds_interrupts = 0;
static volatile sig_atomic_t interrupt_deferred = 0;
static volatile sig_atomic_t road_taken = 0;
static int (*interrupt_road)(void);

static void take_interrupt_road(int signal_number)
{
  if (interrupt_road())
    raise(signal_number);
  /* Else the walk is waiting for the device: it commits, then ends the
   * process with end_interrupted_process. */
}

static void end_on_interrupt(int signal_number)
{
  int saved_errno = errno;
  interrupt_number = signal_number;
  struct sigaction default_action;
  memset(&default_action, 0, sizeof(default_action));
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int i = 0; i < 3; i++)
    if (interrupt_handled[i])
      sigaction(interrupt_numbers[i], &default_action, NULL);
  sigset_t interrupts = interrupt_signals();
  sigprocmask(SIG_UNBLOCK, &interrupts, NULL);
  if (walk_holds_interrupts) {
    interrupt_deferred = 1;
    errno = saved_errno; /* the walk goes on where it was */
    return;
  }
  take_interrupt_road(signal_number);
}

void hold_interrupts(void)
{
  walk_holds_interrupts = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void release_interrupts(void)
{
  std::atomic_signal_fence(std::memory_order_seq_cst);
  walk_holds_interrupts = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (interrupt_deferred) {
    interrupt_deferred = 0;
    take_interrupt_road(interrupt_number);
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
  raise(interrupt_number); /* back to its default: the process ends here */
  _exit(128 + interrupt_number);
}

void prepare_interrupts(int (*road)(void))
{
  interrupt_road = road;
  /* A reader that goes away, or a file-size limit, is a failed write like
   * any other: the walk goes on past standard output, and a copy that
   * cannot be written takes the write-error road. */
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = end_on_interrupt;
  action.sa_flags = SA_RESETHAND;
  action.sa_mask = interrupt_signals();
  for (int i = 0; i < 3; i++) {
    struct sigaction inherited;
    /* An interrupt the caller ignores (nohup, a background job) stays
     * ignored. */
    if (sigaction(interrupt_numbers[i], NULL, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
      continue;
    interrupt_handled[i] = 1;
    sigaction(interrupt_numbers[i], &action, NULL);
  }
}
