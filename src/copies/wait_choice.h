/*
 * wait_choice.h: which wait a batch takes, decided in one place
 * (wait_choice.cpp) from facts alone: the plan, what the caller read of
 * the system (its unwritten data), and what earlier waits and the
 * device's timing taught (wait_memory).  It makes no call of the system;
 * copy_batch.cpp makes the waits it chooses and tells it how they went.
 * doc/internals.md gives the same table, the same thresholds.
 */
#ifndef REJPEG_WAIT_CHOICE_H
#define REJPEG_WAIT_CHOICE_H

#include "copy_plan.h"

/*
 * Every threshold of the batches and their waits.  The figures are
 * bench/README.md's (the durable rounds on the journaled ext4 loop disk,
 * the shared machine's disk and the slow card, 5 ms a request) and the
 * commits named.
 */

/* The most copies a batch holds open: 10,000 tiny photos wait once on a
 * quick device (4fcef17: 7 waits instead of 25 for 100,000). */
#define BATCH_COPIES 16384
/* The most it holds on a device not timed quick: on the slow card a batch
 * of 16,384 cost 2.8 s over 4,096 at 10,000 photos, and saved 0.12 s on
 * the virtual disk (1d952ff, 4fcef17). */
#define FIRST_BATCH_COPIES 4096
/* The most bytes of copies a batch holds before its wait (5303e28): a
 * power cut loses at most that much of the walk's work (twice that where
 * a batch's wait goes behind the walk while the next is written). */
#define BATCH_BYTES (64L * 1024 * 1024)
/* Where a batch's wait is made behind the walk, while the next batch is
 * written (copy_plan.h's waits_behind: two batches open, so where the
 * open files hold twice this many), the most copies a batch holds on a
 * device timed quick: the walk waits only for the last batch, which stays
 * small, where batches of 16,384 made it wait for each (100,000 tiny
 * photos on the machine's disk: 1.10 x the floor before, 1.05 after).  Smaller batches cost the device more in all (50,000 files
 * synced 1,024 at a time: 0.90 s of waits against 0.69 s at once). */
#define BEHIND_BATCH_COPIES 8192
/* There the device is timed once the first batch holds this many copies,
 * and on a quick device that batch ends there, its wait behind the walk:
 * a run of 1,000 photos then waits at its end for the other 488 (0.136 s
 * before, 0.123 s after, the floor 0.118 s). */
#define FIRST_BEHIND_COPIES 512
/* The room for a batch's final paths, one after another: 40 bytes a copy
 * on average, 640 KB (4fcef17: 6.4 MB at 10,000 photos, against 8.0 MB in
 * MAX_PATH slots); a batch ends before its paths could fill it. */
#define BATCH_NAME_BYTES (BATCH_COPIES * 40)
/* What the walk opens besides a batch's copies: a photo, the listing, the
 * library's temporary file, a folder lock (fc2bd30). */
#define WALK_FILES 8
/* A batch where the system cannot tell how many more files may be open:
 * the Windows runtime's table of streams holds 512 at first, and a batch
 * stays well below (fc2bd30). */
#define UNCOUNTED_BATCH_COPIES 256

/* The device is timed on this many writes of a block of the run's own
 * (os_write_through_own_file), no copy among them: written out on their
 * own, copies reached a card as requests of their own, placed apart from
 * the rest the system writes back, whose runs of blocks they broke into
 * more requests (43 write requests for 1,000 tiny photos on the slow
 * card read cold, against 35 without). */
#define TIMED_WRITES 2
/* Or, where the run can have no such file (FAT, exFAT), on this many of
 * the batch's first copies written out and waited for (8 more write
 * requests on the slow card, 4fcef17). */
#define TIMED_COPIES 8
/* And counts as quick when it takes them within this long a write on
 * average: 0.07-0.11 ms on the journaled loop disk, 0.04 ms on the
 * machine's disk, 5.2 ms on the slow card (4fcef17). */
#define QUICK_MICROSECONDS_A_COPY 1000

/* What others' unwritten data must come to, for each copy of a batch,
 * before the batch waits for its own copies only: about what one more
 * request costs on a slow card, where each copy written out alone is one
 * request and syncfs writes many in one (63b3cd7). */
#define OTHERS_BYTES_A_COPY (128LL * 1024)
/* On a device timed quick, where a request costs about what writing
 * 16 KB does (2fc5a32: a batch of 16,384 needed 2 GB before) ... */
#define QUICK_OTHERS_BYTES_A_COPY (16LL * 1024)
/* ... with what a wait for the whole file system writes of its own
 * beside the copies (the journal, the folder's and the inodes' blocks),
 * up to 4 MB a batch of 20 copies on the journaled disk (b9aa846). */
#define QUICK_OTHERS_BYTES_A_BATCH (4LL * 1024 * 1024)

/* Before any wait for the whole file system has shown where others'
 * unwritten data lies, a quick device is presumed to hold it for this
 * many batches, where there is at least this much of it (less takes a
 * quick device little time to write): beside a writer 1,000 photos took
 * half as long; with the writer on another device the presumed batches
 * pay a request a copy for nothing, 10,000 photos 1.450 s against the
 * safe program's 1.489 s (8ba7eb4, b9aa846). */
#define PRESUMED_BATCHES 3
#define PRESUMED_OTHERS_BYTES (256LL * 1024 * 1024)

/* What a batch's wait is, and what follows one. */
enum batch_wait {
  WAIT_ALREADY_FAILED,      /* a copy timed in the batch could not be written:
                               the wait fails without a call */
  WAIT_ONE_COPY,            /* the one copy's data, flushed alone */
  WAIT_TIMING_FIRST,        /* the device timed (the own file, or the first copies), then the
                               choice made again */
  WAIT_FILE_SYSTEM,         /* one wait for the whole file system (syncfs; on
                               Windows a full flush of the newest copy) */
  WAIT_OWN_COPIES_JUDGED,   /* the batch's own copies written out and waited
                               for, then the journal committed through the own
                               file: a wait for the file system showed others
                               write on this device */
  WAIT_OWN_COPIES_PRESUMED, /* the same, presumed on a quick device before any
                               such wait has shown it */
  WAIT_OVER_DONE,           /* the batch's data is on the device */
  WAIT_OVER_FAILED          /* it may not be */
};

/* What the device's timing showed, once a run. */
enum device_speed { DEVICE_UNTIMED, DEVICE_QUICK, DEVICE_SLOW };

/* What the waits of the run so far have taught. */
struct wait_memory {
  device_speed speed;
  int others_judged;     /* a wait for the whole file system, or the first
                            batch beside PRESUMED_OTHERS_BYTES, has judged
                            where others' data lies */
  int others_write_here; /* the latest such wait wrote others' data on this
                            device too */
  int presumed_batches;  /* batches that may still wait for their own copies
                            on what the timing showed */
  int timed_copy_failed; /* a copy timed in the batch could not be written */
  int own_file_given_up; /* the own file made fast commits, or took no new
                            times: the whole file system's wait from then on */
};

/* What the caller knows of the batch about to wait. */
struct wait_facts {
  int copies;                 /* whole copies waiting */
  long bytes;                 /* their bytes */
  int names_waiting;          /* names the batch before took wait for a wait
                                   (where the plan's waits cover names) */
  int on_interrupt_road;      /* it reads no figures there */
  long long others_unwritten; /* the system's unwritten data less the batch's
                                   (/proc/meminfo's Dirty and Writeback), read
                                   where wait_reads_figures says so; else 0 */
};

/* How a wait went, for learn_from_wait. */
enum own_commit { OWN_COMMITTED, OWN_COMMIT_FAST, OWN_COMMIT_NOT_MADE, OWN_COMMIT_FAILED };
struct wait_outcome {
  batch_wait made;          /* the wait made */
  int done;                 /* its calls went well */
  int device_quick;         /* WAIT_TIMING_FIRST: within QUICK_MICROSECONDS_A_COPY */
  own_commit committed;     /* the own copies' ways: the commit's outcome */
  long long device_written; /* WAIT_FILE_SYSTEM: bytes written to the device
                                during it, where device_counted */
  int device_counted;
};

/* The memory of a run that has waited for nothing yet. */
wait_memory fresh_wait_memory(void);

/* 1 when the wait of a batch with these facts (others_unwritten aside)
 * reads the system's figures: the unwritten data before, the device's
 * bytes written around a wait for the file system. */
int wait_reads_figures(const copy_plan *plan, const wait_facts *facts, const wait_memory *memory);

/* The wait a batch takes. */
batch_wait choose_wait(const copy_plan *plan, const wait_facts *facts, const wait_memory *memory);

/* Learns from a wait's outcome, and gives what follows it: WAIT_OVER_DONE,
 * WAIT_OVER_FAILED, or the wait to make next (after the timing, the choice
 * again; after the own file gave up, the file system's wait). */
batch_wait learn_from_wait(wait_memory *memory, const copy_plan *plan, const wait_facts *facts,
                           const wait_outcome *outcome);

/* 1 when a batch's wait may go behind the walk: the plan allows it, and
 * where the waits are the whole file system's (no own file, or given up),
 * no wait has shown others writing on this device, nor did the system
 * hold PRESUMED_OTHERS_BYTES of others' unwritten data as the first batch
 * filled (others_seen): each such wait writes theirs out too, so that
 * more, smaller batches would write it again and again (10,000 photos
 * beside a writer on the machine's disk: 2.1 x the floor, against 1.3 in
 * one batch). */
int waits_go_behind(const copy_plan *plan, const wait_memory *memory, int others_seen);

/* How many copies the batch may hold: past FIRST_BATCH_COPIES only on a
 * device timed quick; where waits go behind the walk, there the first
 * batch (first_batch: no batch has ended yet) FIRST_BEHIND_COPIES, and
 * every later one BEHIND_BATCH_COPIES. */
int batch_limit(const copy_plan *plan, const wait_memory *memory, int first_batch, int others_seen);

/* 1 when a batch that holds waiting copies is to time the device before it
 * grows: a first batch of FIRST_BATCH_COPIES (FIRST_BEHIND_COPIES where
 * waits go behind the walk), the device untimed. */
int batch_times_device(const copy_plan *plan, const wait_memory *memory, int waiting,
                       int others_seen);

/* Learns what the timing of a full first batch showed; written 0: a timed
 * copy could not be written, and the batch's wait is to fail. */
void learn_batch_timing(wait_memory *memory, int device_quick, int written);

#endif /* REJPEG_WAIT_CHOICE_H */
