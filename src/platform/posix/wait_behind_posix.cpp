/*
 * wait_behind_posix.cpp: the wait behind the walk (wait_behind.h) on a
 * thread of its own, detached; a flag says when its work has returned.
 */
#include "wait_behind.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>

struct work_behind {
  void (*work)(void *);
  void *context;
  std::atomic<int> returned;
};
static work_behind behind = {nullptr, nullptr, {1}};

static void *run_work_behind(void *unused)
{
  (void)unused;
  behind.work(behind.context);
  behind.returned.store(1, std::memory_order_release);
  return nullptr;
}

int os_can_wait_behind(void)
{
  return 1;
}

int os_start_wait_behind(void (*work)(void *), void *context)
{
  behind.work = work;
  behind.context = context;
  behind.returned.store(0, std::memory_order_relaxed);
  /* The thread begins with the creator's mask: every signal held off
   * while it is made, so that none is ever delivered there. */
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  pthread_t thread;
  int made = pthread_attr_init(&attributes) == 0;
  if (made) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    made = pthread_create(&thread, &attributes, run_work_behind, nullptr) == 0;
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!made)
    behind.returned.store(1, std::memory_order_relaxed);
  return made;
}

int os_wait_behind_returned(void)
{
  return behind.returned.load(std::memory_order_acquire);
}

void os_wait_for_wait_behind(void)
{
  /* A fifth of a millisecond between looks: nothing that a wait for the
   * device would notice, and no call a signal handler may not make. */
  struct timespec pause = {0, 200 * 1000};
  while (!os_wait_behind_returned())
    nanosleep(&pause, nullptr);
}
