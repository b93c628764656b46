/*
 * program_runner.cpp: the build under test and how it is run: fork or a
 * pseudo-terminal, limits, an unprivileged user, a watchdog
 * (program_runner.h).
 */
#include "program_runner.h"
#include "test_files.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "test_files.h"

/* ---- the build under test ---- */

/* The command that runs the program under test, word by word, the
 * program's file last: the native build unless the tests' main was given
 * another. */
static std::vector<std::string> &program_command(void)
{
  static std::vector<std::string> words = {REJPEG_PATH};
  return words;
}

void set_program_command(const std::vector<std::string> &words)
{
  if (!words.empty())
    program_command() = words;
}

bool testing_windows_build(void)
{
  const std::string &program = program_command().back();
  return program.size() >= 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

bool testing_windows_batch_variant(void)
{
  const std::string &program = program_command().back();
  const std::string name = "rejpeg-batch-test.exe";
  return program.size() >= name.size() &&
         program.compare(program.size() - name.size(), name.size(), name) == 0 &&
         (program.size() == name.size() || program[program.size() - name.size() - 1] == '/');
}

std::vector<std::string> tested_command(void)
{
  return program_command();
}

std::vector<std::string> traced_command(const std::vector<std::string> &tracer)
{
  /* A traced run's calls are counted, or a call of them is hit. */
  hold_unwritten_data_turn(false);
  std::vector<std::string> words = tracer;
  for (const std::string &word : program_command())
    words.push_back(word.compare(0, 13, "ASAN_OPTIONS=") == 0 ? word + ":detect_leaks=0" : word);
  return words;
}

bool testing_sanitized_build(void)
{
  for (const std::string &word : program_command())
    if (word.compare(0, 13, "ASAN_OPTIONS=") == 0)
      return true;
  return false;
}

std::string program_path(const std::string &path)
{
  if (!testing_windows_build())
    return path;
  std::string windows = path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows[0] == '\\' ? "Z:" + windows : windows;
}

std::string separator(void)
{
  return testing_windows_build() ? "\\" : "/";
}

std::string eol(const std::string &text)
{
  if (!testing_windows_build())
    return text;
  std::string converted;
  for (char c : text) {
    if (c == '\n')
      converted += '\r';
    converted += c;
  }
  return converted;
}

std::string lines(const std::vector<std::string> &each)
{
  std::string text;
  for (const std::string &line : each)
    text += line + "\n";
  return eol(text);
}

/* ---- running the program ---- */

/* Copies the program's file (the command's last word) into a new folder
 * that everyone may enter, and points the command at the copy: the build
 * tree may lie where nobody cannot reach it, in a home folder of mode 700.
 * Returns the folder, for the caller to remove. */
static std::string copy_program_for_nobody(std::vector<std::string> *words)
{
  std::string folder = make_temp_folder();
  chmod(folder.c_str(), 0755);
  std::string &program = words->back();
  std::string copy = folder + "/" + program.substr(program.find_last_of('/') + 1);
  write_file(copy, read_file(program));
  chmod(copy.c_str(), 0755);
  program = copy;
  return folder;
}

/* Reads fd until its end (for a terminal: until the program has gone);
 * with reads, also keeps what each read returned. */
static std::string read_fd_to_end(int fd, std::vector<std::string> *reads = nullptr)
{
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0)
      break;
    if (reads != nullptr)
      reads->push_back(std::string(chunk, (size_t)n));
    text.append(chunk, (size_t)n);
  }
  return text;
}

/* In the child: the folder, the limits, the environment, then the program. */
[[noreturn]] static void exec_child(const std::vector<std::string> &argv_words,
                                    const std::string &cwd, const run_options &options)
{
  if (chdir(cwd.c_str()) != 0)
    _exit(127);
  /* Only standard input, output and error: a descriptor the tests hold
   * (a file of theirs, another run's pipe) would count against the
   * program's open-file limit, and its batches would depend on it. */
  close_range(3, ~0u, 0);
  if (options.start_after > 0) {
    struct timespec delay;
    delay.tv_sec = (time_t)options.start_after;
    delay.tv_nsec = (long)((options.start_after - (double)delay.tv_sec) * 1e9);
    nanosleep(&delay, nullptr);
  }
  if (options.address_space_limit != 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = options.address_space_limit;
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.open_files_limit != 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = options.open_files_limit;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (options.file_size_limit != 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = options.file_size_limit;
    setrlimit(RLIMIT_FSIZE, &limit);
    /* The Linux program meets the limit with the dispositions a shell
     * gives.  Under Wine the signal would end Wine itself: a Windows disk
     * that is full just fails the write, so that is what the Windows
     * program is shown. */
    if (testing_windows_build())
      signal(SIGXFSZ, SIG_IGN);
  }
  for (const std::string &assignment : options.env)
    putenv(strdup(assignment.c_str()));
  if (options.unprivileged && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(STATUS_CANNOT_DROP_PRIVILEGES);
  }
  std::vector<char *> argv;
  for (const std::string &word : argv_words)
    argv.push_back(strdup(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

/* A program started and not yet waited for. */
struct started_run {
  pid_t pid;
  FILE *out_file;            /* standard output, unless on a terminal */
  FILE *err_file;            /* standard error */
  int master;                /* the terminal's other side, or -1 */
  std::string nobody_folder; /* holding the copy run as nobody, or empty */
};

static started_run start_rejpeg(const std::vector<std::string> &args, const std::string &cwd,
                                const run_options &options)
{
  std::vector<std::string> words = options.command.empty() ? program_command() : options.command;
  /* A signal sent from here at a time of the schedule may come as the
   * sanitized program's leak check stops its threads on the way out, which
   * then fails ("Unable to get registers"): leaks are left to the runs no
   * signal reaches, as under a tracer. */
  if (options.kill_signal != 0)
    for (std::string &word : words)
      if (word.compare(0, 13, "ASAN_OPTIONS=") == 0 &&
          word.find("detect_leaks=0") == std::string::npos)
        word += ":detect_leaks=0";
  std::string nobody_folder;
  if (options.unprivileged && geteuid() == 0)
    nobody_folder = copy_program_for_nobody(&words);
  words.insert(words.end(), args.begin(), args.end());

  started_run run = {-1, tmpfile(), tmpfile(), -1, nobody_folder};
  if (run.out_file == nullptr || run.err_file == nullptr)
    throw std::runtime_error("tmpfile failed");

  fflush(stdout);
  fflush(stderr);
  if (options.terminal) {
    struct termios settings;
    memset(&settings, 0, sizeof(settings));
    cfmakeraw(&settings); /* no \n to \r\n: the bytes arrive as written */
    run.pid = forkpty(&run.master, nullptr, &settings, nullptr);
    if (run.pid == 0) {
      dup2(fileno(run.err_file), STDERR_FILENO);
      exec_child(words, cwd, options);
    }
  } else {
    int gone_reader[2] = {-1, -1};
    if (options.reader_goes_away && pipe(gone_reader) != 0)
      throw std::runtime_error("pipe failed");
    run.pid = fork();
    if (run.pid == 0) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, STDIN_FILENO);
      dup2(options.reader_goes_away ? gone_reader[1] : fileno(run.out_file), STDOUT_FILENO);
      dup2(options.one_file_for_both ? STDOUT_FILENO : fileno(run.err_file), STDERR_FILENO);
      if (options.reader_goes_away) {
        close(gone_reader[0]);
        close(gone_reader[1]);
      }
      exec_child(words, cwd, options);
    }
    if (options.reader_goes_away) {
      close(gone_reader[0]); /* before the program writes anything */
      close(gone_reader[1]);
    }
  }
  if (run.pid < 0)
    throw std::runtime_error("fork failed");
  return run;
}

/* A process that kills the program after seconds: the test then fails in
 * bounded time when the program blocks. */
static pid_t start_watchdog(pid_t program, unsigned seconds)
{
  pid_t watchdog = fork();
  if (watchdog < 0)
    throw std::runtime_error("fork failed");
  if (watchdog == 0) {
    sleep(seconds);
    kill(program, SIGKILL);
    _exit(0);
  }
  return watchdog;
}

/* Stops the watchdog; true when it had killed the program. */
static bool stop_watchdog(pid_t watchdog)
{
  kill(watchdog, SIGKILL);
  int status = 0;
  waitpid(watchdog, &status, 0);
  return WIFEXITED(status);
}

/* Waits for the program; watchdog is its start_watchdog, or -1. */
static run_result finish_rejpeg(started_run *run, pid_t watchdog)
{
  run_result result;
  if (run->master >= 0) {
    result.out = read_fd_to_end(run->master, &result.out_reads);
    close(run->master);
  }
  if (watchdog > 0) {
    /* The program is waited for without being reaped, so that its pid
     * cannot be another process's when the watchdog is stopped. */
    siginfo_t info;
    while (waitid(P_PID, (id_t)run->pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
      continue;
    result.timed_out = stop_watchdog(watchdog);
  }
  int status = 0;
  waitpid(run->pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;

  if (run->master < 0) {
    rewind(run->out_file);
    result.out = read_fd_to_end(fileno(run->out_file));
  }
  rewind(run->err_file);
  result.err = read_fd_to_end(fileno(run->err_file));
  fclose(run->out_file);
  fclose(run->err_file);
  if (!run->nobody_folder.empty())
    remove_tree(run->nobody_folder);
  return result;
}

run_result run_rejpeg(const std::vector<std::string> &args, const std::string &cwd,
                      const run_options &options)
{
  started_run run = start_rejpeg(args, cwd, options);
  pid_t watchdog =
      options.timeout_seconds != 0 ? start_watchdog(run.pid, options.timeout_seconds) : -1;
  if (options.while_running)
    options.while_running(run.pid);
  if (options.kill_signal != 0 || options.at_kill_after) {
    struct timespec delay;
    delay.tv_sec = (time_t)options.kill_after;
    delay.tv_nsec = (long)((options.kill_after - (double)delay.tv_sec) * 1e9);
    nanosleep(&delay, nullptr);
    if (options.kill_signal != 0)
      kill(run.pid, options.kill_signal); /* harmless when it has ended: not reaped yet */
    if (options.at_kill_after)
      options.at_kill_after();
  }
  if (options.then_signal != 0) {
    double wait = options.then_after - options.kill_after;
    struct timespec delay;
    delay.tv_sec = (time_t)wait;
    delay.tv_nsec = (long)((wait - (double)delay.tv_sec) * 1e9);
    nanosleep(&delay, nullptr);
    kill(run.pid, options.then_signal);
  }
  return finish_rejpeg(&run, watchdog);
}

std::vector<std::string> native_command(void)
{
  return {REJPEG_PATH};
}

std::vector<run_result> run_each_at_once(const std::vector<std::string> &args,
                                         const std::string &cwd,
                                         const std::vector<run_options> &each)
{
  std::vector<started_run> runs;
  for (const run_options &options : each)
    runs.push_back(start_rejpeg(args, cwd, options));
  std::vector<run_result> results;
  for (started_run &run : runs)
    results.push_back(finish_rejpeg(&run, -1));
  return results;
}

std::vector<run_result> run_rejpeg_at_once(const std::vector<std::string> &args,
                                           const std::string &cwd, int count)
{
  std::vector<started_run> runs;
  for (int i = 0; i < count; i++)
    runs.push_back(start_rejpeg(args, cwd, run_options()));
  std::vector<run_result> results;
  for (started_run &run : runs)
    results.push_back(finish_rejpeg(&run, -1));
  return results;
}

/* ---- a run held at a named point ---- */

std::vector<std::string> stopped_at_opening(const std::string &path)
{
  return {"strace",
          "-D",
          "-qq",
          "-o",
          "/dev/null",
          "-P",
          path,
          "-e",
          "trace=openat",
          "-e",
          "inject=openat:signal=SIGSTOP"};
}

/* A file of /proc/PID/, whole; empty when there is none. */
static std::string proc_text(pid_t pid, const char *name)
{
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr)
    return "";
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    text.append(chunk, n);
  fclose(f);
  return text;
}

char process_state(pid_t pid)
{
  /* "PID (NAME) S ...", where NAME may hold anything: the state follows
   * the last ')'. */
  std::string stat = proc_text(pid, "stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos || end + 2 >= stat.size())
    return '?';
  return stat[end + 2];
}

bool wait_until(pid_t pid, const std::function<bool()> &ready)
{
  for (;;) {
    if (ready())
      return true;
    char state = process_state(pid);
    if (state == 'Z' || state == 'X' || state == '?')
      return ready();
    usleep(2000);
  }
}

bool holds_open(pid_t pid, const std::string &path)
{
  char wanted[PATH_MAX];
  if (realpath(path.c_str(), wanted) == nullptr)
    return false;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string &fd : list_folder(fds)) {
    char target[PATH_MAX];
    ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, (size_t)n) == wanted)
      return true;
  }
  return false;
}

/* The process tracing pid, or 0. */
static pid_t tracer_of(pid_t pid)
{
  std::string status = proc_text(pid, "status");
  size_t at = status.find("\nTracerPid:");
  return at == std::string::npos ? 0 : (pid_t)atol(status.c_str() + at + 11);
}

bool end_tracer(pid_t pid)
{
  pid_t tracer = tracer_of(pid);
  if (tracer > 0)
    kill(tracer, SIGKILL);
  return wait_until(pid, [pid] { return tracer_of(pid) == 0; }) && process_state(pid) != 'Z';
}

bool held_at_opening(pid_t pid, const std::string &path)
{
  /* Once the photo is open, the program is held by its tracer at the
   * call's end, or about to stop, or stopped: it runs nothing of its own
   * until it has stopped.  Where the tracer has not sent its signal yet
   * (a slow tracer on a loaded machine), ending it would let the program
   * go on: so the program is sent a stop of its own first, which waits
   * for it in the same place (the tracer's and this one are one pending
   * SIGSTOP, and SIGCONT clears what is left of them). */
  if (!wait_until(pid, [&] { return holds_open(pid, path); }))
    return false;
  kill(pid, SIGSTOP);
  return end_tracer(pid) && wait_until(pid, [pid] { return process_state(pid) == 'T'; });
}

bool call_blocked_in(pid_t pid, blocked_call *call)
{
  std::string text = proc_text(pid, "syscall");
  if (text.empty() || !isdigit((unsigned char)text[0]))
    return false; /* "running", or "-1 ..." outside any call */
  const char *at = text.c_str();
  char *end = nullptr;
  call->number = strtol(at, &end, 10);
  for (unsigned long &arg : call->args)
    arg = strtoul(end, &end, 16);
  return true;
}

bool opening_of(pid_t pid, const std::string &path)
{
  blocked_call in;
  if (!call_blocked_in(pid, &in) || in.number != SYS_openat)
    return false;
  std::vector<char> given(path.size() + 1);
  return read_process_memory(pid, in.args[1], given.data(), given.size()) &&
         std::string(given.data(), path.size()) == path && given[path.size()] == '\0';
}

bool read_process_memory(pid_t pid, unsigned long address, void *into, size_t size)
{
  std::string path = "/proc/" + std::to_string(pid) + "/mem";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  ssize_t n = pread(fd, into, size, (off_t)address);
  close(fd);
  return n == (ssize_t)size;
}
