/*
 * wait_choice.cpp: which wait a batch takes (wait_choice.h), from facts
 * and the memory of earlier waits alone.
 *
 *   the batch                                  its wait
 *   -----------------------------------------  --------------------------
 *   a copy timed in it could not be written    WAIT_ALREADY_FAILED
 *   one copy, no names waiting for its wait    WAIT_ONE_COPY
 *   no own file, the interrupt road, or        WAIT_FILE_SYSTEM
 *     others' data within others_bytes_for
 *   the first beside PRESUMED_OTHERS_BYTES:
 *     the device untimed                       WAIT_TIMING_FIRST, then:
 *     quick                                    WAIT_OWN_COPIES_PRESUMED
 *     slow                                     WAIT_FILE_SYSTEM
 *   the latest file system's wait showed       WAIT_OWN_COPIES_JUDGED
 *     others writing here
 *   presumed batches left                      WAIT_OWN_COPIES_PRESUMED
 *   else                                       WAIT_FILE_SYSTEM
 *
 * A presumed batch counts down PRESUMED_BATCHES; a wait for the file
 * system ends the presumption, and where it reads the device's bytes
 * written, judges again whether others write here.  An own file that made
 * fast commits, or took no new times, is given up: that batch waits for
 * the file system at once, and every later one too.
 */
#include "wait_choice.h"

wait_memory fresh_wait_memory(void)
{
  wait_memory memory = {DEVICE_UNTIMED, 0, 0, 0, 0, 0};
  return memory;
}

/* What others' unwritten data must come to for a batch of n copies. */
static long long others_bytes_for(const wait_memory *memory, int n)
{
  if (memory->speed == DEVICE_QUICK)
    return (long long)n * QUICK_OTHERS_BYTES_A_COPY + QUICK_OTHERS_BYTES_A_BATCH;
  return (long long)n * OTHERS_BYTES_A_COPY;
}

/* 1 when the batch is one copy that may be flushed alone. */
static int one_copy_alone(const copy_plan *plan, const wait_facts *facts)
{
  return facts->copies == 1 && !(plan->wait_covers_names && facts->names_waiting);
}

/* 1 while the batch may wait for its own copies and commit through the
 * own file, as far as the plan and the run go. */
static int own_file_open(const copy_plan *plan, const wait_facts *facts, const wait_memory *memory)
{
  return plan->own_file && !memory->own_file_given_up && !facts->on_interrupt_road;
}

int wait_reads_figures(const copy_plan *plan, const wait_facts *facts, const wait_memory *memory)
{
  return !memory->timed_copy_failed && !one_copy_alone(plan, facts) &&
         own_file_open(plan, facts, memory);
}

/* 1 when the system holds more unwritten data than the batch's own by
 * enough to make its own copies' wait pay. */
static int much_unwritten(const wait_facts *facts, const wait_memory *memory)
{
  return facts->others_unwritten > others_bytes_for(memory, facts->copies);
}

/* 1 when this batch is the first to meet PRESUMED_OTHERS_BYTES of others'
 * data before anything has judged where it lies. */
static int judges_first(const wait_facts *facts, const wait_memory *memory)
{
  return much_unwritten(facts, memory) && !memory->others_judged &&
         facts->others_unwritten >= PRESUMED_OTHERS_BYTES;
}

batch_wait choose_wait(const copy_plan *plan, const wait_facts *facts, const wait_memory *memory)
{
  if (memory->timed_copy_failed)
    return WAIT_ALREADY_FAILED;
  if (one_copy_alone(plan, facts))
    return WAIT_ONE_COPY;
  if (!own_file_open(plan, facts, memory) || !much_unwritten(facts, memory))
    return WAIT_FILE_SYSTEM;
  if (judges_first(facts, memory)) {
    if (memory->speed == DEVICE_UNTIMED)
      return WAIT_TIMING_FIRST;
    return memory->speed == DEVICE_QUICK ? WAIT_OWN_COPIES_PRESUMED : WAIT_FILE_SYSTEM;
  }
  if (memory->others_write_here)
    return WAIT_OWN_COPIES_JUDGED;
  return memory->presumed_batches > 0 ? WAIT_OWN_COPIES_PRESUMED : WAIT_FILE_SYSTEM;
}

/* After the own copies' wait. */
static batch_wait learn_from_own_copies(wait_memory *memory, const wait_outcome *outcome)
{
  if (outcome->made == WAIT_OWN_COPIES_PRESUMED)
    memory->presumed_batches = memory->presumed_batches - 1;
  if (!outcome->done || outcome->committed == OWN_COMMIT_FAILED)
    return WAIT_OVER_FAILED;
  if (outcome->committed == OWN_COMMITTED)
    return WAIT_OVER_DONE;
  memory->own_file_given_up = 1; /* fast commits commit no whole transaction */
  memory->presumed_batches = 0;
  return WAIT_FILE_SYSTEM;
}

/* After the wait for the file system: what it wrote to the device beyond
 * the batch's own tells whether others write there too. */
static batch_wait learn_from_file_system(wait_memory *memory, const wait_facts *facts,
                                         const wait_outcome *outcome)
{
  memory->presumed_batches = 0;
  if (outcome->device_counted) {
    memory->others_write_here =
        outcome->device_written - facts->bytes > others_bytes_for(memory, facts->copies);
    memory->others_judged = 1;
  }
  return outcome->done ? WAIT_OVER_DONE : WAIT_OVER_FAILED;
}

batch_wait learn_from_wait(wait_memory *memory, const copy_plan *plan, const wait_facts *facts,
                           const wait_outcome *outcome)
{
  switch (outcome->made) {
  case WAIT_ALREADY_FAILED: memory->timed_copy_failed = 0; return WAIT_OVER_FAILED;
  case WAIT_ONE_COPY: return outcome->done ? WAIT_OVER_DONE : WAIT_OVER_FAILED;
  case WAIT_TIMING_FIRST:
    memory->speed = outcome->done && outcome->device_quick ? DEVICE_QUICK : DEVICE_SLOW;
    if (!outcome->done) {
      memory->others_judged = 1;
      return WAIT_OVER_FAILED;
    }
    return choose_wait(plan, facts, memory);
  case WAIT_OWN_COPIES_JUDGED:
  case WAIT_OWN_COPIES_PRESUMED:
    if (judges_first(facts, memory)) { /* a quick device, presumed to hold it */
      memory->others_judged = 1;
      memory->presumed_batches = PRESUMED_BATCHES;
    }
    return learn_from_own_copies(memory, outcome);
  case WAIT_FILE_SYSTEM:
    if (own_file_open(plan, facts, memory) && judges_first(facts, memory))
      memory->others_judged = 1; /* a slow device: never presumed */
    return learn_from_file_system(memory, facts, outcome);
  case WAIT_OVER_DONE:
  case WAIT_OVER_FAILED: break;
  }
  return outcome->made;
}

int waits_go_behind(const copy_plan *plan, const wait_memory *memory, int others_seen)
{
  int own_copies_waited = plan->own_file && !memory->own_file_given_up;
  return plan->waits_behind && (own_copies_waited || (!memory->others_write_here && !others_seen));
}

int batch_limit(const copy_plan *plan, const wait_memory *memory, int first_batch, int others_seen)
{
  if (plan->batch_capacity <= FIRST_BATCH_COPIES)
    return plan->batch_capacity;
  if (memory->speed == DEVICE_QUICK && waits_go_behind(plan, memory, others_seen))
    return first_batch ? FIRST_BEHIND_COPIES : BEHIND_BATCH_COPIES;
  if (memory->speed == DEVICE_QUICK)
    return plan->batch_capacity;
  return FIRST_BATCH_COPIES;
}

int batch_times_device(const copy_plan *plan, const wait_memory *memory, int waiting,
                       int others_seen)
{
  int full = waits_go_behind(plan, memory, others_seen) ? FIRST_BEHIND_COPIES : FIRST_BATCH_COPIES;
  return plan->batch_capacity > FIRST_BATCH_COPIES && memory->speed == DEVICE_UNTIMED &&
         waiting >= full;
}

void learn_batch_timing(wait_memory *memory, int device_quick, int written)
{
  memory->speed = written && device_quick ? DEVICE_QUICK : DEVICE_SLOW;
  memory->timed_copy_failed = !written;
}
