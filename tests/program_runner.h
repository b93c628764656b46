/*
 * program_runner.h: the build of the program under test and how the tests
 * run it: in a folder, with standard output in a file (standard error in
 * one of its own, or in the same), a pipe or on a pseudo-terminal, with
 * limits, signals, a watchdog, as an unprivileged user, several runs at
 * once.
 */
#ifndef REJPEG_PROGRAM_RUNNER_H
#define REJPEG_PROGRAM_RUNNER_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/* ---- the build under test ---- */

/* The command that runs the program, one word each, the program's file
 * last (for example env, its settings, wine, rejpeg.exe); words are never
 * split further.  Without one the tests run the native build. */
void set_program_command(const std::vector<std::string> &words);
/* True when the tests run the Windows program (the command's last word
 * ends in .exe), under Wine: backslash paths on drive Z:, \r\n line ends. */
bool testing_windows_build(void);
/* True when the Windows program under test is its tests' variant,
 * rejpeg-batch-test.exe, which has a stand-in for the data-only flush
 * that Wine's ntdll lacks and so takes batches under Wine too; the shipped
 * rejpeg.exe forces each copy on its own there. */
bool testing_windows_batch_variant(void);
/* True when the program under test is the sanitizer build, which cannot run
 * with its address space limited. */
bool testing_sanitized_build(void);
/* The command of the build under test, word by word (for a run of it under
 * another program, through run_options.command). */
std::vector<std::string> tested_command(void);
/* The same under a tracer (strace and its words): LeakSanitizer cannot
 * work under ptrace, so the sanitizer build runs with the rest of its
 * checks. */
std::vector<std::string> traced_command(const std::vector<std::string> &tracer);
/* A path of this machine as the program names it. */
std::string program_path(const std::string &path);
/* The program's path separator. */
std::string separator(void);
/* Text with each \n written as the program's line end. */
std::string eol(const std::string &text);
/* Lines, each ended by the program's line end. */
std::string lines(const std::vector<std::string> &each);

/* ---- running the program ---- */

struct run_options {
  uint64_t address_space_limit = 0; /* RLIMIT_AS in bytes, 0 for none */
  uint64_t file_size_limit = 0;     /* RLIMIT_FSIZE in bytes, 0 for none:
                                       longer writes fail like a full disk */
  bool terminal = false;            /* standard output on a pseudo-terminal */
  std::vector<std::string> env;     /* NAME=VALUE added to the environment */
  bool unprivileged = false;        /* when root, run as nobody (65534),
                                       from a copy of the program's file */
  int kill_signal = 0;              /* sent to the program kill_after seconds */
  double kill_after = 0;            /* after it was started, unless it ended */
  int then_signal = 0;              /* sent then_after seconds after the start, */
  double then_after = 0;            /* once kill_signal has been (a second interrupt) */
  bool reader_goes_away = false;    /* standard output is a pipe nobody reads */
  unsigned timeout_seconds = 0;     /* kill the program after this long,
                                       0 for never (see timed_out) */
  uint64_t open_files_limit = 0;    /* RLIMIT_NOFILE, 0 for the default */
  /* Done kill_after seconds after the start (after kill_signal, if any). */
  std::function<void()> at_kill_after;
  /* Done as soon as the program has started, with its process (which a
   * tracer started with -D leaves the program's own), before kill_after's
   * signal and the watchdog's end: what a test does while the run is held
   * at a named point.  The run is waited for once it returns. */
  std::function<void(pid_t)> while_running;
  std::vector<std::string> command; /* this program instead of the build
                                       under test (native_command()) */
  double start_after = 0;           /* seconds the program starts late */
  bool one_file_for_both = false;   /* standard error into standard output's
                                       file, as 2>&1 does: out holds both */
};

struct run_result {
  int status = -1;                    /* exit status, or -1 when killed by a signal */
  int signal = 0;                     /* the signal that ended it, 0 when it exited */
  std::string out;                    /* standard output */
  std::string err;                    /* standard error */
  std::vector<std::string> out_reads; /* on a terminal: what each read returned */
  bool timed_out = false;             /* killed after options.timeout_seconds */
};

/* Exit status of a run as nobody that could not drop root's rights. */
#define STATUS_CANNOT_DROP_PRIVILEGES 126

run_result run_rejpeg(const std::vector<std::string> &args, const std::string &cwd,
                      const run_options &options = run_options());
/* The native program's command, whatever build is under test. */
std::vector<std::string> native_command(void);
/* Starts one run for each options at once and waits for all of them. */
std::vector<run_result> run_each_at_once(const std::vector<std::string> &args,
                                         const std::string &cwd,
                                         const std::vector<run_options> &each);
/* Starts count runs of the program at once and waits for all of them. */
std::vector<run_result> run_rejpeg_at_once(const std::vector<std::string> &args,
                                           const std::string &cwd, int count);

/* ---- a run held at a named point ---- */

/* strace's words that stop the program (SIGSTOP) as its opening of path
 * returns: the program is then known to have reached that photo, and
 * stays there until it is sent SIGCONT.  For the native build's command
 * (traced_command adds the program). */
std::vector<std::string> stopped_at_opening(const std::string &path);
/* Waits until a run started under stopped_at_opening(path) has got
 * there, and ends its tracer: the program is then stopped, untraced,
 * until it is sent SIGCONT (a signal that ends it ends it at once, a wait
 * for a FUSE daemon too, as it does an untraced process).  False when the
 * run ended first. */
bool held_at_opening(pid_t pid, const std::string &path);
/* The state of a process of the run, as /proc tells it: R, S, D, T
 * (stopped), t (held by its tracer), Z (ended, not yet waited for);
 * '?' when there is no such process. */
char process_state(pid_t pid);
/* Waits until ready() is true, or the process has ended (the run's
 * watchdog bounds the wait); true when ready. */
bool wait_until(pid_t pid, const std::function<bool()> &ready);
/* True when the process holds path open (one of its descriptors). */
bool holds_open(pid_t pid, const std::string &path);
/* Ends the tracer of a process held at a named point (strace, with
 * SIGKILL): the program goes on untraced, as it would have, or stays
 * stopped when it was stopped.  True once it is untraced. */
bool end_tracer(pid_t pid);
/* The system call a process is blocked in ("/proc/PID/syscall"): its
 * number and first arguments; false when it is in none (running, or
 * gone). */
struct blocked_call {
  long number = -1;
  unsigned long args[6] = {0, 0, 0, 0, 0, 0};
};
bool call_blocked_in(pid_t pid, blocked_call *call);
/* True when the process is in an openat of path (held at its entry by a
 * tracer, say): the path as the program gave it. */
bool opening_of(pid_t pid, const std::string &path);
/* Reads size bytes at address of the process's memory (an argument of
 * the call it is blocked in); false when it cannot. */
bool read_process_memory(pid_t pid, unsigned long address, void *into, size_t size);

#endif /* REJPEG_PROGRAM_RUNNER_H */
