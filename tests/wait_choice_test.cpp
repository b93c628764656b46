/*
 * wait_choice_test.cpp: which wait a batch takes (src/copies/wait_choice.h),
 * driven as a table with no fake and no system: one row for each wait and
 * each turn, named for the situation its user is in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wait_choice.h"

namespace {

// Checks how a batch's wait is chosen and learned from, calling the choice functions directly on
// plain structs, so each test row is a complete situation in numbers. The helpers build the plans,
// facts and memories that the rows combine. A wait_memory carries what one step learned into the
// next: choose_wait picks a wait from it, and learn_from_wait or learn_batch_timing changes it.
// The first tests check one call at a time, each row starting from a memory of its own. The last
// one keeps a single memory through five batches, so there the order of choosing, waiting and
// learning counts.
const long long MB = 1024LL * 1024;
const long long GB = 1024 * MB;

/* A plan of batches on ext4 with its journal: an own file to commit
 * through, names covered by each batch's wait. */
copy_plan ext4_plan(void)
{
  // The empty braces zero every field not set below, waits_behind among them. A test of waits
  // behind the walk must therefore switch that on in its own copy of the plan.
  copy_plan plan = {};
  plan.batch_capacity = BATCH_COPIES;
  plan.wait_covers_names = 1;
  plan.nameless = 1;
  plan.own_file = 1;
  return plan;
}

/* The same without an own file: FAT, ext2, Windows. */
copy_plan plan_without_own_file(void)
{
  // Starts from the ext4 plan so that the two differ in own_file alone: when a row's expected wait
  // differs between them, the own file is the reason.
  copy_plan plan = ext4_plan();
  plan.own_file = 0;
  return plan;
}

/* A batch of copies of 1 KB each, beside others' unwritten data. */
wait_facts batch_of(int copies, long long others_unwritten)
{
  // Zeroed first, so names_waiting and on_interrupt_road are off unless one of the wrappers below
  // sets them. 100 copies give 102400 bytes of the batch's own, the figure that is later set
  // against what the device wrote.
  wait_facts facts = {};
  facts.copies = copies;
  facts.bytes = copies * 1024L;
  facts.others_unwritten = others_unwritten;
  return facts;
}

// Takes the facts by value and returns the changed copy, so it can wrap batch_of inside a row's
// initializer.
wait_facts on_the_interrupt_road(wait_facts facts)
{
  facts.on_interrupt_road = 1;
  return facts;
}

// Marks names of the batch before as still depending on this batch's wait. That moves a single
// copy on ext4 from the one-copy wait to the file system's.
wait_facts with_names_waiting(wait_facts facts)
{
  facts.names_waiting = 1;
  return facts;
}

// Only four fields are set; timed_copy_failed and own_file_given_up keep their fresh values, and
// rows that need them set do so in a lambda. judged at 0 and judged at 1 with others_here at 0 are
// different states: with no presumed batches left, a quick device beside a big writer still starts
// presuming in the first, but waits for the file system in the second.
wait_memory memory_of(device_speed speed, int judged, int others_here, int presumed)
{
  wait_memory memory = fresh_wait_memory();
  memory.speed = speed;
  memory.others_judged = judged;
  memory.others_write_here = others_here;
  memory.presumed_batches = presumed;
  return memory;
}

/* The quick device's threshold for a batch of n copies. */
long long quick_threshold(int n)
{
  // Grows with the batch and has a fixed part too. With the 16 KB a copy and 4 MB a batch that a
  // row below names, 100 copies give 1600 KB + 4096 KB = 5696 KB.
  return n * QUICK_OTHERS_BYTES_A_COPY + QUICK_OTHERS_BYTES_A_BATCH;
}

// These words are more than failure messages: the last test joins them into the text it compares,
// so rewording one means changing the expected runs there as well.
const char *name_of(batch_wait way)
{
  switch (way) {
  case WAIT_ALREADY_FAILED: return "already failed";
  case WAIT_ONE_COPY: return "one copy";
  case WAIT_TIMING_FIRST: return "timing first";
  case WAIT_FILE_SYSTEM: return "file system";
  case WAIT_OWN_COPIES_JUDGED: return "own copies, judged";
  case WAIT_OWN_COPIES_PRESUMED: return "own copies, presumed";
  case WAIT_OVER_DONE: return "done";
  case WAIT_OVER_FAILED: return "failed";
  }
  // Reached only by a value outside the cases above; it keeps a bad result printable, and the
  // comparison then fails on the text.
  return "?";
}

// Stands in for an equality test of two memories, and shows every listed field when they differ. A
// field added to wait_memory goes unchecked until it is added here too.
std::string memory_text(const wait_memory &m)
{
  return "speed " + std::to_string(m.speed) + ", judged " + std::to_string(m.others_judged) +
         ", others here " + std::to_string(m.others_write_here) + ", presumed " +
         std::to_string(m.presumed_batches) + ", timed copy failed " +
         std::to_string(m.timed_copy_failed) + ", own file given up " +
         std::to_string(m.own_file_given_up);
}

} // namespace

/* Each wait a batch may take, and what takes it. */
TEST(wait_choice, each_situation_takes_its_wait)
{
  // The rows fill this by position, so a new field belongs at the end or in every row.
  struct row {
    const char *situation;
    copy_plan plan;
    wait_facts facts;
    wait_memory memory;
    batch_wait expected;
  };
  const wait_memory fresh = fresh_wait_memory();
  // A quick device already judged to have another writer on it: the state that leads to the judged
  // road. Rows that use it and expect the file system's wait thus show what overrides that
  // judgement, such as the interrupt road or too little unwritten data.
  const wait_memory quick_judged_others_here = memory_of(DEVICE_QUICK, 1, 1, 0);
  // Limits are tested in pairs, at the exact value and one byte over, because the comparison is
  // strict. On a slow card 100 copies at 128 KB make 12800 KB: exactly that much of others' data
  // still takes the file system's wait, and one byte more takes the own copies. The FUSE row fills
  // copy_plan by position, so it depends on the order of that struct's fields.
  const std::vector<row> rows = {
      {"alone on a disk", ext4_plan(), batch_of(100, 0), fresh, WAIT_FILE_SYSTEM},
      {"alone on a disk, the last photo a batch of its own", ext4_plan(), batch_of(1, 0), fresh,
       WAIT_ONE_COPY},
      {"one copy whose wait must also keep the batch before's names", ext4_plan(),
       with_names_waiting(batch_of(1, 0)), fresh, WAIT_FILE_SYSTEM},
      {"one copy on FUSE, where each copy is forced alone",
       {1, 1, 0, 0, 0, 0, 0},
       with_names_waiting(batch_of(1, 0)),
       fresh,
       WAIT_ONE_COPY},
      {"beside a writer on FAT, no own file", plan_without_own_file(), batch_of(100, GB), fresh,
       WAIT_FILE_SYSTEM},
      {"beside a writer, the first batch, the device untimed", ext4_plan(), batch_of(100, GB),
       fresh, WAIT_TIMING_FIRST},
      {"beside a writer, the first batch on a disk timed quick already", ext4_plan(),
       batch_of(100, GB), memory_of(DEVICE_QUICK, 0, 0, 0), WAIT_OWN_COPIES_PRESUMED},
      {"beside a writer on a slow card, timed already", ext4_plan(), batch_of(100, GB),
       memory_of(DEVICE_SLOW, 0, 0, 0), WAIT_FILE_SYSTEM},
      {"beside a writer, presumed batches left", ext4_plan(), batch_of(100, GB),
       memory_of(DEVICE_QUICK, 1, 0, 2), WAIT_OWN_COPIES_PRESUMED},
      {"beside a writer, the presumption over, nothing shown here", ext4_plan(), batch_of(100, GB),
       memory_of(DEVICE_QUICK, 1, 0, 0), WAIT_FILE_SYSTEM},
      {"beside a writer a wait for the file system showed here", ext4_plan(), batch_of(100, GB),
       quick_judged_others_here, WAIT_OWN_COPIES_JUDGED},
      {"beside a writer, a wait showed here, on the interrupt road", ext4_plan(),
       on_the_interrupt_road(batch_of(100, GB)), quick_judged_others_here, WAIT_FILE_SYSTEM},
      {"beside a writer of under 256 MB, before any judgement", ext4_plan(),
       batch_of(100, PRESUMED_OTHERS_BYTES - 1), fresh, WAIT_FILE_SYSTEM},
      {"beside a small writer, on a quick disk: 16 KB a copy and 4 MB a batch", ext4_plan(),
       batch_of(100, quick_threshold(100)), quick_judged_others_here, WAIT_FILE_SYSTEM},
      {"beside a writer just over that, on a quick disk", ext4_plan(),
       batch_of(100, quick_threshold(100) + 1), quick_judged_others_here, WAIT_OWN_COPIES_JUDGED},
      {"beside a writer of 128 KB a copy, on a slow card", ext4_plan(),
       batch_of(100, 100 * OTHERS_BYTES_A_COPY), memory_of(DEVICE_SLOW, 1, 1, 0), WAIT_FILE_SYSTEM},
      {"beside a writer just over that, on a slow card", ext4_plan(),
       batch_of(100, 100 * OTHERS_BYTES_A_COPY + 1), memory_of(DEVICE_SLOW, 1, 1, 0),
       WAIT_OWN_COPIES_JUDGED},
      {"a copy timed as the batch grew could not be written", ext4_plan(), batch_of(100, GB),
       [] {
         // The device is untimed and the writer is big, which would otherwise mean timing first;
         // the failed copy has to win over that.
         wait_memory m = fresh_wait_memory();
         m.timed_copy_failed = 1;
         return m;
       }(),
       WAIT_ALREADY_FAILED},
      {"fast commits, or a commit file that takes no new times, seen before", ext4_plan(),
       batch_of(100, GB),
       [] {
         // Without the flag set next, this memory would choose the judged own copies, so the flag
         // alone accounts for the file system's wait.
         wait_memory m = memory_of(DEVICE_QUICK, 1, 1, 0);
         m.own_file_given_up = 1;
         return m;
       }(),
       WAIT_FILE_SYSTEM},
  };
  for (const row &r : rows) {
    // A copy, since the rows are const and choose_wait takes the memory through a non-const
    // pointer.
    wait_memory memory = r.memory;
    batch_wait way = choose_wait(&r.plan, &r.facts, &memory);
    // Compared as names so that a failure reads in words. EXPECT lets the remaining rows run after
    // one has failed.
    EXPECT_STREQ(name_of(way), name_of(r.expected)) << r.situation;
  }
}

/* What each wait's outcome teaches, and what follows it. */
TEST(wait_choice, each_outcome_teaches_and_leads_on)
{
  // before and after are whole memories, so a row also pins down what an outcome must leave alone.
  struct row {
    const char *situation;
    wait_facts facts;
    wait_memory before;
    wait_outcome outcome;
    batch_wait next;
    wait_memory after;
  };
  const copy_plan plan = ext4_plan();
  const wait_facts beside_a_writer = batch_of(100, GB);
  const wait_facts alone = batch_of(100, 0);
  // Both sets of facts here hold 100 copies, so this figure serves the rows beside a writer as
  // well as those alone.
  const long long own_bytes = alone.bytes;
  const wait_memory fresh = fresh_wait_memory();
  // A file system wait judges by what the device wrote beyond the batch's own bytes. On a quick
  // disk, 102400 bytes plus exactly quick_threshold(100) leaves others_write_here at 0, and one
  // byte more sets it to 1. When the counts could not be read (the last value 0), an earlier
  // judgement stays as it was. A presumed batch is used up even if its commit fails: 2 left become
  // 1.
  const std::vector<row> rows = {
      {"beside a writer, a quick disk timed first",
       beside_a_writer,
       fresh,
       {WAIT_TIMING_FIRST, 1, 1, OWN_COMMIT_FAILED, 0, 0},
       WAIT_OWN_COPIES_PRESUMED,
       memory_of(DEVICE_QUICK, 0, 0, 0)},
      {"beside a writer, a slow card timed first",
       beside_a_writer,
       fresh,
       {WAIT_TIMING_FIRST, 1, 0, OWN_COMMIT_FAILED, 0, 0},
       WAIT_FILE_SYSTEM,
       memory_of(DEVICE_SLOW, 0, 0, 0)},
      {"beside a writer, a copy timed first could not be written",
       beside_a_writer,
       fresh,
       {WAIT_TIMING_FIRST, 0, 1, OWN_COMMIT_FAILED, 0, 0},
       WAIT_OVER_FAILED,
       memory_of(DEVICE_SLOW, 1, 0, 0)},
      {"beside a writer, the first presumed batch committed",
       beside_a_writer,
       memory_of(DEVICE_QUICK, 0, 0, 0),
       {WAIT_OWN_COPIES_PRESUMED, 1, 0, OWN_COMMITTED, 0, 0},
       WAIT_OVER_DONE,
       memory_of(DEVICE_QUICK, 1, 0, PRESUMED_BATCHES - 1)},
      {"beside a writer, a judged batch committed",
       beside_a_writer,
       memory_of(DEVICE_QUICK, 1, 1, 0),
       {WAIT_OWN_COPIES_JUDGED, 1, 0, OWN_COMMITTED, 0, 0},
       WAIT_OVER_DONE,
       memory_of(DEVICE_QUICK, 1, 1, 0)},
      {"beside a writer, a copy written out alone could not be written",
       beside_a_writer,
       memory_of(DEVICE_QUICK, 1, 1, 0),
       {WAIT_OWN_COPIES_JUDGED, 0, 0, OWN_COMMIT_FAILED, 0, 0},
       WAIT_OVER_FAILED,
       memory_of(DEVICE_QUICK, 1, 1, 0)},
      {"beside a writer, the commit through the own file failed",
       beside_a_writer,
       memory_of(DEVICE_QUICK, 1, 0, 2),
       {WAIT_OWN_COPIES_PRESUMED, 1, 0, OWN_COMMIT_FAILED, 0, 0},
       WAIT_OVER_FAILED,
       memory_of(DEVICE_QUICK, 1, 0, 1)},
      {"fast commits: the file system's wait at once, and from now on",
       beside_a_writer,
       memory_of(DEVICE_QUICK, 1, 0, 2),
       {WAIT_OWN_COPIES_PRESUMED, 1, 0, OWN_COMMIT_FAST, 0, 0},
       WAIT_FILE_SYSTEM,
       [] {
         // The two presumed batches left before drop to 0, not to 1: with the own file given up
         // there is nothing more to presume for.
         wait_memory m = memory_of(DEVICE_QUICK, 1, 0, 0);
         m.own_file_given_up = 1;
         return m;
       }()},
      {"a commit file that takes no new times: the same",
       beside_a_writer,
       memory_of(DEVICE_QUICK, 1, 1, 0),
       {WAIT_OWN_COPIES_JUDGED, 1, 0, OWN_COMMIT_NOT_MADE, 0, 0},
       WAIT_FILE_SYSTEM,
       [] {
         // The judgement that others write here survives; only the road through the own file is
         // closed.
         wait_memory m = memory_of(DEVICE_QUICK, 1, 1, 0);
         m.own_file_given_up = 1;
         return m;
       }()},
      {"beside a writer on a slow card, the first wait for the file system",
       beside_a_writer,
       memory_of(DEVICE_SLOW, 0, 0, 0),
       {WAIT_FILE_SYSTEM, 1, 0, OWN_COMMIT_FAILED, own_bytes + 100 * OTHERS_BYTES_A_COPY + 1, 1},
       WAIT_OVER_DONE,
       memory_of(DEVICE_SLOW, 1, 1, 0)},
      {"beside a writer on another device: the file system's wait wrote the batch's own",
       beside_a_writer,
       memory_of(DEVICE_QUICK, 1, 0, 0),
       {WAIT_FILE_SYSTEM, 1, 0, OWN_COMMIT_FAILED, own_bytes + quick_threshold(100), 1},
       WAIT_OVER_DONE,
       memory_of(DEVICE_QUICK, 1, 0, 0)},
      {"beside a writer here, on a quick disk, the presumption over",
       beside_a_writer,
       memory_of(DEVICE_QUICK, 1, 0, 0),
       {WAIT_FILE_SYSTEM, 1, 0, OWN_COMMIT_FAILED, own_bytes + quick_threshold(100) + 1, 1},
       WAIT_OVER_DONE,
       memory_of(DEVICE_QUICK, 1, 1, 0)},
      {"alone on a disk, the device's counts unread",
       alone,
       memory_of(DEVICE_QUICK, 1, 1, 0),
       {WAIT_FILE_SYSTEM, 1, 0, OWN_COMMIT_FAILED, 0, 0},
       WAIT_OVER_DONE,
       memory_of(DEVICE_QUICK, 1, 1, 0)},
      {"alone on a disk whose wait for the file system failed",
       alone,
       fresh,
       {WAIT_FILE_SYSTEM, 0, 0, OWN_COMMIT_FAILED, own_bytes, 1},
       WAIT_OVER_FAILED,
       memory_of(DEVICE_UNTIMED, 1, 0, 0)},
      {"the last photo alone, flushed",
       batch_of(1, 0),
       fresh,
       {WAIT_ONE_COPY, 1, 0, OWN_COMMIT_FAILED, 0, 0},
       WAIT_OVER_DONE,
       fresh},
      {"the last photo alone, its flush failed",
       batch_of(1, 0),
       fresh,
       {WAIT_ONE_COPY, 0, 0, OWN_COMMIT_FAILED, 0, 0},
       WAIT_OVER_FAILED,
       fresh},
      {"a copy timed as the batch grew could not be written: once",
       beside_a_writer,
       [] {
         // The flag is set before and expected clear after, so one failed copy fails one batch and
         // not the ones that follow.
         wait_memory m = memory_of(DEVICE_SLOW, 0, 0, 0);
         m.timed_copy_failed = 1;
         return m;
       }(),
       {WAIT_ALREADY_FAILED, 0, 0, OWN_COMMIT_FAILED, 0, 0},
       WAIT_OVER_FAILED,
       memory_of(DEVICE_SLOW, 0, 0, 0)},
  };
  for (const row &r : rows) {
    wait_memory memory = r.before;
    // Changes the memory in place and returns the next wait, or one of the two WAIT_OVER values
    // when the batch is finished; both results are checked below.
    batch_wait next = learn_from_wait(&memory, &plan, &r.facts, &r.outcome);
    EXPECT_STREQ(name_of(next), name_of(r.next)) << r.situation;
    EXPECT_EQ(memory_text(memory), memory_text(r.after)) << r.situation;
  }
}

/* A full first batch times the device before it grows: on a disk it
 * grows to BATCH_COPIES, on a card it stays at FIRST_BATCH_COPIES, and a
 * timed copy that could not be written fails the batch's wait.  Where
 * waits go behind the walk, the first batch times the device at
 * FIRST_BEHIND_COPIES and on a disk ends there, and later batches hold
 * BEHIND_BATCH_COPIES. */
TEST(wait_choice, a_full_first_batch_grows_only_on_a_quick_device)
{
  const copy_plan plan = ext4_plan();
  // Differs from plan in waits_behind alone, so the two can be asked the same questions side by
  // side.
  copy_plan behind = plan;
  behind.waits_behind = 1;
  wait_memory memory = fresh_wait_memory();
  // The third argument is 1 for a run's first batch and 0 for a later one; the fourth tells
  // whether others' unwritten data was seen as the first batch filled.
  EXPECT_EQ(batch_limit(&plan, &memory, 1, 0), FIRST_BATCH_COPIES);
  // One copy short of the limit must not time the device yet, and the limit itself must.
  EXPECT_FALSE(batch_times_device(&plan, &memory, FIRST_BATCH_COPIES - 1, 0));
  EXPECT_TRUE(batch_times_device(&plan, &memory, FIRST_BATCH_COPIES, 0));
  EXPECT_FALSE(batch_times_device(&behind, &memory, FIRST_BEHIND_COPIES - 1, 0));
  EXPECT_TRUE(batch_times_device(&behind, &memory, FIRST_BEHIND_COPIES, 0));
  copy_plan small = plan;
  // With the capacity equal to the first batch's size, a quick result could not enlarge the batch,
  // so no timing is due.
  small.batch_capacity = FIRST_BATCH_COPIES;
  EXPECT_FALSE(batch_times_device(&small, &memory, FIRST_BATCH_COPIES, 0)) << "no room to grow";

  struct row {
    const char *situation;
    int quick, written;
    int limit, timed_copy_failed;
    int first_behind, later_behind; /* where waits go behind the walk */
  };
  // The third row reports quick but not written: the failed write wins, and the limits are those
  // of the slow card.
  const std::vector<row> rows = {
      {"a quick disk", 1, 1, BATCH_COPIES, 0, FIRST_BEHIND_COPIES, BEHIND_BATCH_COPIES},
      {"a slow card", 0, 1, FIRST_BATCH_COPIES, 0, FIRST_BATCH_COPIES, FIRST_BATCH_COPIES},
      {"a timed copy that could not be written", 1, 0, FIRST_BATCH_COPIES, 1, FIRST_BATCH_COPIES,
       FIRST_BATCH_COPIES},
  };
  for (const row &r : rows) {
    wait_memory m = fresh_wait_memory();
    learn_batch_timing(&m, r.quick, r.written);
    EXPECT_EQ(batch_limit(&plan, &m, 1, 0), r.limit) << r.situation;
    EXPECT_EQ(batch_limit(&plan, &m, 0, 0), r.limit) << r.situation;
    EXPECT_EQ(m.timed_copy_failed, r.timed_copy_failed) << r.situation;
    EXPECT_EQ(batch_limit(&behind, &m, 1, 0), r.first_behind) << r.situation << ", first, behind";
    EXPECT_EQ(batch_limit(&behind, &m, 0, 0), r.later_behind) << r.situation << ", later, behind";
    // The same count returned true on the fresh memory above; having learned a speed is what turns
    // it off.
    EXPECT_FALSE(batch_times_device(&plan, &m, FIRST_BATCH_COPIES, 0)) << "timed once a run";
    EXPECT_FALSE(batch_times_device(&behind, &m, FIRST_BATCH_COPIES, 0)) << "timed once a run";
  }
}

/* Where waits may go behind the walk: not where every wait is the whole
 * file system's and others write here, or held much unwritten data as the
 * first batch filled (each wait would write theirs again); on the road of
 * the batch's own copies they may.  Where they may not, a quick device's
 * batches grow as they do without them. */
TEST(wait_choice, waits_go_behind_the_walk_unless_others_data_would_be_written_again)
{
  // Without an own file each wait is the whole file system's, so this plan is the one that others'
  // data can keep from waiting behind.
  copy_plan syncfs_road = plan_without_own_file();
  syncfs_road.waits_behind = 1;
  copy_plan own_road = ext4_plan();
  own_road.waits_behind = 1;
  // Judged as having another writer here and with the own file given up: the own road then has to
  // behave like the plan without one.
  wait_memory given_up = memory_of(DEVICE_QUICK, 1, 1, 0);
  given_up.own_file_given_up = 1;
  struct row {
    const char *situation;
    copy_plan plan;
    wait_memory memory;
    int others_seen;
    int behind;
  };
  // The same signs of other writers give opposite answers on the two roads: they stop waits behind
  // on the syncfs road, but not on the own road until its file is given up.
  const std::vector<row> rows = {
      {"the plan keeps one batch at a time", ext4_plan(), memory_of(DEVICE_QUICK, 0, 0, 0), 0, 0},
      {"alone on a disk without a journal", syncfs_road, memory_of(DEVICE_QUICK, 0, 0, 0), 0, 1},
      {"others' data held as the first batch filled", syncfs_road, memory_of(DEVICE_QUICK, 0, 0, 0),
       1, 0},
      {"a wait showed others writing here", syncfs_road, memory_of(DEVICE_QUICK, 1, 1, 0), 0, 0},
      {"others write here, the own copies waited for", own_road, memory_of(DEVICE_QUICK, 1, 1, 0),
       1, 1},
      {"others write here, the own file given up", own_road, given_up, 0, 0},
  };
  for (const row &r : rows) {
    EXPECT_EQ(waits_go_behind(&r.plan, &r.memory, r.others_seen), r.behind) << r.situation;
    int later = batch_limit(&r.plan, &r.memory, 0, r.others_seen);
    // Holds because every memory in these rows is of a quick device; a slow card's batches would
    // stay at FIRST_BATCH_COPIES either way.
    EXPECT_EQ(later, r.behind ? BEHIND_BATCH_COPIES : BATCH_COPIES) << r.situation;
  }
}

/* The waits of a run beside a writer, batch after batch, as the batch's
 * code makes them: choose, wait, learn.  On a quick disk whose writer is
 * here, the timing first, PRESUMED_BATCHES presumed batches, then a wait
 * for the file system that judges, and the judged road after it; with the
 * writer on another device, that wait judges the other way. */
TEST(wait_choice, beside_a_writer_a_run_presumes_then_judges)
{
  struct row {
    const char *situation;
    int writer_here;
    std::string waits;
  };
  // The strings fix PRESUMED_BATCHES at three, the first of them in the same batch as the timing.
  // Changing that constant means changing these texts and perhaps the number of batches run.
  const std::vector<row> rows = {
      {"a quick disk beside a writer on it", 1,
       "timing first, own copies, presumed | own copies, presumed | own copies, presumed | "
       "file system | own copies, judged | "},
      {"a quick disk beside a writer elsewhere", 0,
       "timing first, own copies, presumed | own copies, presumed | own copies, presumed | "
       "file system | file system | "},
  };
  const copy_plan plan = ext4_plan();
  // Both rows see the same 1 GB of others' unwritten data, so choose_wait cannot tell them apart
  // until a file system wait has judged.
  const wait_facts facts = batch_of(100, GB);
  for (const row &r : rows) {
    // Declared outside the batch loop, because what one batch learns must reach the next.
    wait_memory memory = fresh_wait_memory();
    std::string waits;
    for (int batch = 0; batch < 5; batch++) {
      batch_wait way = choose_wait(&plan, &facts, &memory);
      // The bound keeps a wrong answer from looping for ever: a batch not over after three steps
      // leaves the loop and fails the check for "done" below. The longest batch expected here
      // takes two, the timing and then the presumed own copies.
      for (int step = 0; step < 3 && way != WAIT_OVER_DONE && way != WAIT_OVER_FAILED; step++) {
        waits += std::string(step > 0 ? ", " : "") + name_of(way);
        wait_outcome outcome = {way, 1, 1, OWN_COMMITTED, 0, 1};
        // This is where the writer's place shows. With the writer here the device wrote 1 GB
        // beyond the batch's 102400 bytes, far over the quick threshold, so the fourth batch
        // judges that others write here and the fifth takes the judged road. With the writer
        // elsewhere the excess is 0 and the fifth waits for the file system again.
        outcome.device_written = facts.bytes + (r.writer_here ? GB : 0);
        way = learn_from_wait(&memory, &plan, &facts, &outcome);
      }
      // Closes each batch, the last included, which is why the expected strings end in a
      // separator.
      waits += " | ";
      EXPECT_STREQ(name_of(way), "done") << r.situation << ", batch " << batch;
    }
    EXPECT_EQ(waits, r.waits) << r.situation;
  }
}
