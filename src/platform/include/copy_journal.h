/*
 * copy_journal.h: the journal's calls under the copies, beside the seam
 * of copy_os.h: where the output folder's file system has a journal that
 * one flush of a file commits whole (ext4 with its journal, xfs), a batch
 * may wait for its own copies only and commit through a file of the run's
 * own (wait_choice.h says when).  Linux's back end is
 * posix/copy_journal_posix.cpp; Windows has none
 * (win32/copy_journal_win32.cpp says so); the tests' fake system plays
 * one (tests/fake_copy_os.cpp).
 */
#ifndef REJPEG_COPY_JOURNAL_H
#define REJPEG_COPY_JOURNAL_H

#include <stdint.h>

/* A file of the program's own, without a name in the output folder, one
 * flush of which commits the file system's whole journal, so that a batch
 * may wait for its own copies only; asked on ext (OS_FS_EXT) and xfs
 * alone: 1 where the journal is there (ext2 has none).  The file is made at the
 * first commit or write through it (os_write_through_own_file), so that a
 * run that never waits or times the device so leaves no change of its own
 * to the journal when it ends (the file goes when it is closed). */
int os_open_own_file(void);

/* Makes the journal's running transaction hold the own file and forces
 * it: every earlier transaction is committed with it, after a flush of the
 * device, so what was written and waited for before lasts, with the names
 * given before.  Where the own file cannot be changed, no commit is made,
 * which leaves it to the wait for the whole file system. */
enum os_commit_outcome { OS_COMMITTED, OS_COMMIT_FAILED, OS_COMMIT_NOT_MADE };
os_commit_outcome os_commit_through_own_file(void);

/* Writes a block of a file of the run's own (the own file above, made
 * where it is not open yet, wherever files without a name can be made)
 * and waits until it is on the device, but for the device's cache: one
 * request, which times the device without any copy.  1 when written, 0
 * when the write failed, -1 where no such file can be made. */
int os_write_through_own_file(void);

/* The bytes written to the output folder's device so far (where the own
 * file is open); -1 when they cannot be read. */
long long os_device_bytes_written(void);

/* 1 when the journal made fast commits, which write down only the changes
 * they track (ext4): then a flush through the own file commits no whole
 * transaction, and the own file is closed (os_close_own_file). */
int os_own_file_made_fast_commits(void);
void os_close_own_file(void);

/* The data the whole system holds that it has not yet written (bytes); 0
 * where it cannot tell. */
long long os_unwritten_bytes(void);

/* Starts the file's data on its way to the device, without waiting; and
 * waits until all of it is on the device (but for the device's cache,
 * which a commit through the own file flushes); 1 when done. */
int os_start_writing_to_device(intptr_t handle);
int os_wait_until_on_device(intptr_t handle);

#endif /* REJPEG_COPY_JOURNAL_H */
