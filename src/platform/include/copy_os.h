/*
 * copy_os.h: the seam under the copies (src/copies/).  Each system's back
 * end (posix/copy_os_posix.cpp, win32/copy_os_win32.cpp; a fake one in the
 * tests, tests/fake_copy_os.cpp) gives these calls, which report facts and
 * make calls: which file system one wait can be trusted on, that a
 * refused flush is no failed write, what may be replaced, how large a
 * batch is and which wait it takes, when the folder is forced, the probe
 * and the sweep are decided once, above, in src/copies/.  The journal's
 * calls are in copy_journal.h.  Every call is named os_*, so that a reader knows
 * at the call site that it crosses the seam.  Nothing else calls them.
 *
 * Every name is in the output folder os_open_output_folder opened; a path
 * is that folder's path and the entry's name.  A handle is the system's
 * own (a descriptor, a HANDLE).
 */
#ifndef REJPEG_COPY_OS_H
#define REJPEG_COPY_OS_H

#include <stdint.h>
#include <stdio.h>

#include "windows_calls.h"

/* ---- the output folder ---- */

/* The output folder's file system, as the system names it. */
enum os_file_system {
  OS_FS_OTHER, /* any other: FUSE, NFS, SMB, a type not known here */
  OS_FS_EXT,   /* ext2, ext3, ext4 */
  OS_FS_XFS,
  OS_FS_BTRFS,
  OS_FS_F2FS,
  OS_FS_FAT,
  OS_FS_EXFAT,
  OS_FS_TMPFS,
  OS_FS_WINDOWS /* whatever Windows' full flush of a file covers */
};

/* What the output folder's file system does, which a batch is sized
 * from. */
struct os_folder_facts {
  /* Files without a name may be made there and given one later: where the
   * system has them (a trial of one tells whether they work). */
  int nameless_files;
  /* The file system, and whether its one wait for every file (Linux:
   * syncfs, from 5.8 on; Windows: a full flush of one file, which empties
   * the device's cache for all) reports a failed write: the kernel's
   * answer.  Whether that wait can be trusted is the copies' choice. */
  os_file_system file_system;
  int wait_reports_errors;
  /* A copy's data can be written out to where that wait finds it, without
   * waiting (os_ready_for_batch_wait; Linux: every write reaches the system's cache,
   * which syncfs covers; Windows: a flush of its data only, where ntdll
   * has one). */
  int write_out_without_wait;
  /* That wait makes the names given before it last too (syncfs); else
   * only flushing the folder does. */
  int wait_covers_names;
  /* Each move is written through by the system, and the folder's flush is
   * for those that do not honour it (Windows, Wine). */
  int moves_written_through;
  /* The folder finds an entry under any letter case of its name, and
   * shows it under its own (Windows; on Linux a folder made casefold on
   * ext4 or f2fs: FAT does too, but a memory card's folder of thousands is
   * not looked through for each copy). */
  int folds_case;
};

/* Raises the limit of files the process may hold open as far as the
 * system lets it (a batch holds its copies open until its one wait; the
 * program uses no select). */
void os_raise_open_file_limit(void);

/* Opens the output folder (with its separator) for the run, and tells the
 * facts (where the folder cannot be opened, those that still hold). */
os_folder_facts os_open_output_folder(const char *output_folder);

/* How many more files the process may open now; a large number where it
 * has no limit to speak of; -1 where the system cannot tell. */
long os_files_left(void);

/* Whether the output folder os_open_output_folder opened and photo_folder
 * (with its separator) are one, by their numbers: the device and inode,
 * on Windows the volume serial and file index. */
struct os_folder_numbers {
  int is_folder;         /* the output folder could be opened as a folder
                            (else no copy can go there) */
  int known;             /* both could be examined */
  int same_volume;       /* the same device, or volume serial */
  int same_numbers;      /* and the same inode, or file index */
  int numbers_may_guess; /* the numbers may be the same for two folders
                            (Wine gives every Unix file system under a drive
                            one serial) */
};
os_folder_numbers os_compare_with_output_folder(const char *photo_folder);

/* A number no other running process has: its process number. */
unsigned long os_process_number(void);

/* Makes the file name in the output folder (never through anything at
 * that name), looks whether photo_folder shows it, and removes it.  Not
 * seen counts only where the probe is still the output folder's after the
 * look: another run's sweep may take it meanwhile, and a look after that
 * would find nothing wherever the probe was. */
enum os_probe_outcome {
  OS_PROBE_SEEN,          /* it was there */
  OS_PROBE_NOT_SEEN,      /* it was not, for certain */
  OS_PROBE_GONE,          /* it was not, but the probe went meanwhile: the
                             look proves nothing */
  OS_PROBE_NAME_OCCUPIED, /* something is at the name already */
  OS_PROBE_NOT_MADE,      /* it could not be made */
  OS_PROBE_TOO_LONG,      /* a path of it would be too long */
  OS_PROBE_NOT_LOOKED_FOR /* it was made, but the look for it failed */
};
os_probe_outcome os_probe_shows_in(const char *name, const char *photo_folder);

/* ---- names ---- */

/* What is at a name, the name itself examined (a link is not followed). */
enum os_name_kind {
  OS_NAME_MISSING,     /* nothing */
  OS_NAME_UNKNOWN,     /* it cannot be examined */
  OS_NAME_FOLDER,      /* a folder */
  OS_NAME_FILE,        /* a regular file */
  OS_NAME_LINK,        /* a symbolic link (a reparse point) */
  OS_NAME_FOLDER_LINK, /* a link to a folder, which no move replaces
                          (Windows, Wine) */
  OS_NAME_OTHER        /* a device, a FIFO, a socket */
};
struct os_name_facts {
  os_name_kind kind;
  int read_only; /* the entry is marked read-only (Windows; on Linux
                    os_may_write asks) */
};
os_name_facts os_look_at_name(const char *path);

/* 1 when the entry at path was changed less than seconds ago (or the
 * system's clock and the file's disagree by less than that): a probe that
 * young may be another run's, in use. */
int os_name_changed_lately(const char *path, int seconds);

/* 1 when this process may write the file named, examined as it was; 0
 * for a read-only one whoever runs (Windows: the attribute; Linux: no
 * write bit, to root too). */
int os_may_write(const char *path, const os_name_facts *named);

/* 1 when what is at path is nothing a run of the program makes there (a
 * folder, a link, a FIFO, a device; on Windows also what cannot be
 * examined or opened as a disk file of that very name), rather than a
 * regular file, or nothing. */
int os_is_foreign_entry(const char *path);

/* The name under which the folder holds the entry path finds (another
 * letter case of it, where the folder folds case), into found of size
 * bytes; 0 when nothing is there, or it cannot be told.  Usable from the
 * interrupt road. */
int os_found_name(const char *path, char *found, size_t size);

/* 1 when folder (with its separator) holds an entry named exactly name,
 * letter case and all.  Usable from the interrupt road. */
int os_folder_holds_exactly(const char *folder, const char *name);

/* 1 when a and b, links followed, are one file or folder; 0 when they
 * are not, or when either is missing; -1 when either cannot be
 * examined. */
int os_paths_are_one_file(const char *a, const char *b);

/* ---- files ---- */

/* Creates path for writing, exclusively: never through a name or a link
 * already there; 0 when it cannot, with *occupied 1 when something is
 * at the name. */
int os_create_new(const char *path, intptr_t *handle, int *occupied);

/* Creates a file without a name in the output folder, for writing; 0
 * where the file system cannot. */
int os_create_nameless(intptr_t *handle);

/* Opens the regular file at path to remove it, sharing it with nobody
 * where the system can tell (Windows); never a link, a device, a FIFO; 0
 * when it cannot be opened so. */
int os_open_to_remove(const char *path, intptr_t *handle);

/* The stream a copy is written through, over handle; NULL, with handle
 * closed, when it cannot be had. */
FILE *os_stream_of(intptr_t handle);

/* Takes the file's lock without waiting, exclusive, which other runs
 * (native, under Wine, of other prefixes) see; 1 when taken. */
int os_lock(intptr_t handle);

/* 1 when the file open on handle is a regular file. */
int os_is_regular(intptr_t handle);

/* 1 when the entry path names (not something a link there leads to) is
 * the very file open on handle. */
int os_name_holds_open_file(intptr_t handle, const char *path);

/* Removes the file open on handle, which os_name_holds_open_file found at
 * path; 1 when removed. */
int os_remove_open_file(intptr_t handle, const char *path);

/* Removes the symbolic link at path itself, never what it leads to, so
 * that no other run's removal interleaves; 0 when it cannot, or where the
 * system cannot tell the link from what it leads to (Wine). */
int os_remove_link(const char *path);

/* Closes a file that has no stream. */
void os_close_file(intptr_t handle);

/* The stream of a copy that has joined its batch is no longer needed:
 * what it holds is let go, the file itself stays open (on Windows the
 * stream owns it, and stays). */
FILE *os_let_go_of_stream(FILE *copy);

/* Closes a copy: its stream if it still has one, and the file. */
void os_close_copy(FILE *copy, intptr_t handle);

/* ---- names given ---- */

/* What giving a file without a name a name did. */
enum os_link_outcome { OS_LINKED, OS_LINK_NAME_OCCUPIED, OS_LINK_FAILED };
os_link_outcome os_link_nameless(intptr_t handle, const char *path);

/* Moves path over final_path in one step (a link there is replaced
 * itself); 1 when moved. */
int os_move(const char *path, const char *final_path);

/* Removes the name path; 1 when removed. */
int os_remove_name(const char *path);

/* Gives each entry's name of the output folder os_open_output_folder
 * opened to each, with context; 1 when the whole folder was listed, 0
 * when it could not be, or where the system lists none so (Windows). */
int os_list_output_folder(void (*each)(const char *name, void *context), void *context);

/* The entries of a folder that match a pattern (the folder, its
 * separator, "*" and a suffix), as FindFirstFileA and FindNextFileA list
 * them (windows_calls.h): short 8.3 names may match too. */
HANDLE os_find_first(const char *pattern, WIN32_FIND_DATAA *entry);
int os_find_next(HANDLE search, WIN32_FIND_DATAA *entry);
void os_find_close(HANDLE search);

/* ---- flushes and waits ---- */

/* A clock that only goes forward, in microseconds, for timing a wait; -1
 * where it cannot be read. */
long long os_microseconds(void);

/* Puts the data written to the file where the batch's one wait
 * (os_make_file_system_durable) finds it, without waiting (Windows:
 * NtFlushBuffersFileEx, data only; Linux: nothing, a write reaches the
 * system's cache, which syncfs covers); 0 when it fails. */
int os_ready_for_batch_wait(intptr_t handle);

/* What a flush did: done; refused, the system saying it flushes no such
 * file or folder (no failed write: the copies count it as done); or
 * failed. */
enum os_flush_outcome { OS_FLUSHED, OS_FLUSH_REFUSED, OS_FLUSH_FAILED };

/* Waits until the data of one file is on the device, its cache too. */
os_flush_outcome os_make_data_durable(intptr_t handle);

/* Waits until every file written out since the last wait is on the
 * device, newest being the newest of them (os_folder_facts says what else
 * it covers); 1 when they are. */
os_flush_outcome os_make_file_system_durable(intptr_t newest);

/* Waits until the output folder's entries (the names) are on the device;
 * 1 when they are, or when the system says it flushes no folder. */
os_flush_outcome os_make_folder_durable(void);

#endif /* REJPEG_COPY_OS_H */
