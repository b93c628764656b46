/*
 * loop_disk.h: what the tests of durable copies share
 * (durability_test.cpp, batch_wait_test.cpp): batches of a known size,
 * hundreds of tiny photos, a file system of its own on a loop file for
 * each round, unmounted on every road out, and a neighbour that keeps
 * much data unwritten beside a run.
 */
#ifndef REJPEG_LOOP_DISK_H
#define REJPEG_LOOP_DISK_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>

#include "folder_test.h"

/* What a run's batch leaves of its open-file limit for everything else:
 * standard input, output and error, the output folder, and 8 more. */
const uint64_t OPEN_FILES_BESIDE_A_BATCH = 12;

/* Batches of this many copies in the runs that are cut. */
const int BATCH_COPIES = 256;

/* The open-file limits that give batches of BATCH_COPIES and of one copy,
 * forced on its own. */
const uint64_t BATCH_OPEN_FILES = OPEN_FILES_BESIDE_A_BATCH + BATCH_COPIES;
const uint64_t ONE_COPY_OPEN_FILES = OPEN_FILES_BESIDE_A_BATCH;

/* The copies a batch holds for the build under test, here: the shipped
 * Windows program under Wine forces each copy on its own (Wine's ntdll
 * lacks the data-only flush it looks up); its test variant, with a
 * stand-in for that flush, and the Linux program take batches. */
size_t batch_under_test(void);

using tiny_photos = test_photos;

/* Hundreds of photos of 8 x 8 pixels and up, each its own bytes. */
tiny_photos make_tiny_photos(int count);

struct loop_disk;
/* Unmounts, waiting a while for the last holder of a file there to let go
 * (Wine's server closes a Windows program's files a moment after it ends,
 * later on a loaded machine).  Where it takes longer still, the file
 * system is detached all the same, and goes once its last holder lets
 * go, so that no test folder is left mounted in /tmp.  Then waits a while
 * for the image's loop device to go (which the kernel clears a moment
 * after the unmount): a loop device left holding it would be taken again
 * by the next mount of the image, with the file system it still holds.
 * Why the disk is still there, or empty. */
std::string unmount_disk(const loop_disk &disk);

/* A file system of its own for each round: ext4 on a loop file, mounted
 * at root/disk.  Through FUSE, the program works on a bindfs mount of it
 * at root/disk-fuse instead, which makes no file without a name: so the
 * program takes its named temporary files there, each forced on its own,
 * and the power is cut under ext4 all the same.  Whatever road the test
 * takes out (a failed assertion, an exception), the disk is unmounted. */
struct loop_disk {
  std::string image, mount_point;
  bool through_fuse = false;
  std::string fuse_mount_point;
  /* Where the program works. */
  std::string working_point(void) const { return through_fuse ? fuse_mount_point : mount_point; }
  ~loop_disk() { unmount_disk(*this); }
};

/* The tests that mount loop files take turns, whichever build they test:
 * two of them may reach for the same free loop device, and a cut disk
 * that goes late holds its device meanwhile.  The lock is the test
 * program's own file, held until this test's process ends.  It is always
 * taken after the turn of the tests that count calls or keep much data
 * unwritten (hold_unwritten_data_turn), shared at least, which a traced
 * run takes: taken in that order by every test, neither lock is waited
 * for by two tests that each hold the other. */
void take_turns_with_loop_disks(void);

/* The loop devices whose backing file is image (or was, before it was
 * removed), by name, a space after each; empty for none. */
std::string loop_devices_of(const std::string &image);

/* Mounts the disk (read-write, never quietly read-only); why it cannot,
 * or empty. */
std::string mount_disk(const loop_disk &disk);

/* Why what is mounted at the disk is not the fresh file system just made
 * on its image, or empty: a file system of an earlier round may be taken
 * again (a cut one answers every call with EIO), or a disk mounted
 * read-only. */
std::string not_fresh(const loop_disk &disk);

/* A fresh file system made by mkfs (the command; the image's path
 * follows) on a new image of megabytes, mounted: why it cannot be had, or
 * empty.  The image is a new file each time, so that no loop device of
 * an earlier one is ever taken for it. */
std::string make_fresh_disk(const loop_disk &disk, int megabytes, const std::string &mkfs);

/* What the neighbour keeps unwritten, in MB: more than the program's
 * least for presuming, before any wait has shown it, that others' data
 * lies on a quick device (256 MB), with the batch's own on top. */
const int NEIGHBOUR_MB = 320;

/* A neighbour writing beside a run (write_beside), in a thread of its
 * own: ready once its data lies unwritten, kept when it got that far. */
struct neighbour_writer {
  std::atomic<bool> stop{false}, ready{false}, kept{false};
  std::thread thread;
  ~neighbour_writer(); /* stopped on every road out */
};

/* Keeps rewriting the first NEIGHBOUR_MB of a file in 1 MB writes, never
 * syncing, as a download or an import beside the run does, until stop (or
 * its writes fail); ready once the file's blocks are on the device and it
 * has rewritten them all once (kept: it got that far), so that NEIGHBOUR_MB
 * lie unwritten in the file system's own pages.  The first writes take
 * new blocks: on a small ext4, once such data comes to half its free
 * space, the kernel writes the whole file system out, and a loop disk's
 * pages pass on to the file below, which another test's wait for its own
 * file system there writes out at any moment; a run begun then met the
 * neighbour's data written.  Rewritten, the data stays in the file
 * system's pages until the kernel writes out what has waited long (30 s
 * by default), longer than the runs beside it take to their first wait. */
void write_beside(const std::string &path, neighbour_writer *n);

/* Starts n writing at path, and returns once its data lies unwritten. */
void start_neighbour(neighbour_writer *n, const std::string &path);

/* Stops n, if it was started. */
void stop_neighbour(neighbour_writer *n);

/* A fresh disk with room for the photos and the neighbour's data, made by
 * mkfs (the command, the image's path follows), mounted; why it cannot
 * be had, or empty. */
std::string make_neighbour_disk(const loop_disk &disk, const std::string &mkfs);

#endif /* REJPEG_LOOP_DISK_H */
