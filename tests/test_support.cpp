/*
 * test_support.cpp: helpers of the end-to-end tests (see test_support.h).
 */
#include "test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <pty.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <jpeglib.h>

#include <algorithm>
#include <stdexcept>

/* ---- files and folders ---- */

std::string make_temp_folder(void)
{
  const char *tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the pattern would start at the root folder.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rejpeg-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp overwrites the X's in place, so it needs a writable, terminated buffer rather than the
  // string's c_str().
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  return std::string(name.data());
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
  return remove(path);
}

void remove_tree(const std::string &path)
{
  // Depth first, because remove() deletes only empty folders; links such as the dangling fixture
  // are removed themselves, not followed.
  nftw(path.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
}

bytes read_file(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw std::runtime_error("can't read " + path);
  bytes data;
  unsigned char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  return data;
}

void write_file(const std::string &path, const bytes &data)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw std::runtime_error("can't write " + path);
  // An empty file skips fwrite, since the data pointer of an empty vector may be null.
  if (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size())
    throw std::runtime_error("short write " + path);
  if (fclose(f) != 0)
    throw std::runtime_error("can't close " + path);
}

void write_text(const std::string &path, const std::string &text)
{
  write_file(path, bytes(text.begin(), text.end()));
}

bool path_exists(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void make_folder(const std::string &path)
{
  if (mkdir(path.c_str(), 0777) != 0)
    throw std::runtime_error("can't make folder " + path);
}

std::string make_folder_of_length(const std::string &base, size_t length)
{
  // The shortest extension is a separator and a name of one character, hence at least 2 bytes
  // beyond base.
  if (length < base.size() + 2)
    throw std::runtime_error("folder length too short");
  std::string path = base;
  while (path.size() < length) {
    size_t remaining = length - path.size(); /* includes the separator */
    // Names are at most 200 characters long, and the last one must not come out empty. With 203
    // bytes remaining, 200 go to the name and 1 to the separator, leaving 2 for "/d"; at 201 or
    // fewer one name takes the rest.
    size_t component = remaining <= 201 ? remaining - 1 : std::min<size_t>(200, remaining - 3);
    path += "/" + std::string(component, 'd');
    make_folder(path);
  }
  return path;
}

std::vector<std::string> list_folder(const std::string &path)
{
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  // A folder that can't be opened looks the same to the caller as an empty one.
  if (dir == nullptr)
    return names;
  while (struct dirent *d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
      names.push_back(d->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

/* ---- the build under test ---- */

/* The command that runs the program under test, word by word, the
 * program's file last: the native build unless the tests' main was given
 * another. */
static std::vector<std::string> &program_command(void)
{
  // Built on the first call and returned by reference, so that what set_program_command stores is
  // seen by every later run that brings no command of its own.
  static std::vector<std::string> words = {REJPEG_PATH};
  return words;
}

void set_program_command(const std::vector<std::string> &words)
{
  // An empty list keeps the native build, so main can call this whether or not a command followed
  // "--".
  if (!words.empty())
    program_command() = words;
}

bool testing_windows_build(void)
{
  // The last word decides, because words before it may be a launcher or settings. The size check
  // keeps size() - 4 from wrapping around for names under four characters.
  const std::string &program = program_command().back();
  return program.size() >= 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

bool testing_sanitized_build(void)
{
  // Looks for the assignment as a word of the command itself, 13 characters with the equals sign;
  // the environment of the test process is not consulted.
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
  // Wine shows the Linux root as drive Z:, so /tmp/a becomes Z:\tmp\a, while a relative a/b only
  // turns into a\b.
  return windows[0] == '\\' ? "Z:" + windows : windows;
}

std::string separator(void)
{
  return testing_windows_build() ? "\\" : "/";
}

// Turns the expected text into what the build under test prints: "a\n" stays as it is for Linux
// and becomes "a\r\n" for Windows. The text must come with bare \n, as a \r already there would be
// doubled.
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
  // Every line gets an ending, the last one too; an empty list gives an empty text.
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
  // mkdtemp creates the folder with mode 700, which nobody could not enter.
  chmod(folder.c_str(), 0755);
  std::string &program = words->back();
  std::string copy = folder + "/" + program.substr(program.find_last_of('/') + 1);
  write_file(copy, read_file(program));
  // write_file creates files without execute permission, so it is added here.
  chmod(copy.c_str(), 0755);
  // program refers to the last element of *words, so this assignment is what changes the caller's
  // command.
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
    // A failed read ends the loop as well: on Linux, reading a terminal's master side fails with
    // EIO once the other side has been closed.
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
  // _exit, not exit: the child must not run the exit handlers or flush the stdio buffers it
  // inherited from the test process.
  if (chdir(cwd.c_str()) != 0)
    _exit(127);
  if (options.start_after > 0) {
    struct timespec delay;
    delay.tv_sec = (time_t)options.start_after;
    // The fraction becomes nanoseconds: 1.25 gives tv_sec 1 and tv_nsec 250000000. The wait
    // happens in the child, so the test process can go on starting others.
    delay.tv_nsec = (long)((options.start_after - (double)delay.tv_sec) * 1e9);
    nanosleep(&delay, nullptr);
  }
  if (options.address_space_limit != 0) {
    struct rlimit limit;
    // The hard limit is lowered along with the soft one, so that an unprivileged program can't
    // raise it again.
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
  // putenv keeps the pointer it is given, so each assignment needs a copy that stays allocated
  // until exec replaces the process. Because this precedes execvp, a PATH set here also decides
  // where the program is found.
  for (const std::string &assignment : options.env)
    putenv(strdup(assignment.c_str()));
  if (options.unprivileged && geteuid() == 0) {
    // The order matters: after setuid the process has lost the right to change its groups. A
    // failure ends in a status of its own, so that a test can tell it from a result of the
    // program.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(STATUS_CANNOT_DROP_PRIVILEGES);
  }
  std::vector<char *> argv;
  for (const std::string &word : argv_words)
    argv.push_back(strdup(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when execvp fails; 127 is also the status a shell gives for a command it can't
  // find.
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
  // This is a copy, so neither the switch to nobody's program file nor the added arguments reach
  // the shared command.
  std::vector<std::string> words = options.command.empty() ? program_command() : options.command;
  std::string nobody_folder;
  // Done before the arguments are appended, while the program's file is still the last word, and
  // in the parent, which has to know the folder to remove it later.
  if (options.unprivileged && geteuid() == 0)
    nobody_folder = copy_program_for_nobody(&words);
  words.insert(words.end(), args.begin(), args.end());

  // Output goes to unnamed temporary files rather than pipes: the program can't block on a full
  // pipe, and the parent may wait for its end before reading anything.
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
      // forkpty has put all three standard streams on the terminal; standard error moves back to
      // its file so that the two outputs stay apart.
      dup2(fileno(run.err_file), STDERR_FILENO);
      exec_child(words, cwd, options);
    }
  } else {
    // With reader_goes_away, standard output is a pipe without a reader, and out_file stays empty.
    // A write to it raises SIGPIPE or fails with EPIPE.
    int gone_reader[2] = {-1, -1};
    if (options.reader_goes_away && pipe(gone_reader) != 0)
      throw std::runtime_error("pipe failed");
    run.pid = fork();
    if (run.pid == 0) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, STDIN_FILENO);
      dup2(options.reader_goes_away ? gone_reader[1] : fileno(run.out_file), STDOUT_FILENO);
      dup2(fileno(run.err_file), STDERR_FILENO);
      if (options.reader_goes_away) {
        // The child has to drop its inherited read end too; while it held one, the pipe would
        // still have a reader and writes would succeed.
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
  // The watchdog exits by itself only after sending its kill. When stopped earlier it ends by
  // SIGKILL, which WIFEXITED reports as false.
  return WIFEXITED(status);
}

/* Waits for the program; watchdog is its start_watchdog, or -1. */
static run_result finish_rejpeg(started_run *run, pid_t watchdog)
{
  run_result result;
  if (run->master >= 0) {
    // A terminal is read before the wait, since its buffer is small and the program would block on
    // a full one. The separate reads show in what pieces the output arrived.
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
  // Reaps the program, which the waitid above left in place, and frees its pid.
  waitpid(run->pid, &status, 0);
  // Status and signal exclude each other: a program that exits with 3 gives 3 and 0, one ended by
  // SIGKILL gives -1 and 9.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;

  if (run->master < 0) {
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output; without the rewind the read would return nothing.
    rewind(run->out_file);
    result.out = read_fd_to_end(fileno(run->out_file));
  }
  rewind(run->err_file);
  result.err = read_fd_to_end(fileno(run->err_file));
  // Closing a tmpfile also deletes it, so this must follow the reads.
  fclose(run->out_file);
  fclose(run->err_file);
  if (!run->nobody_folder.empty())
    remove_tree(run->nobody_folder);
  return result;
}

// Starts the program, optionally disturbs it after kill_after seconds, then collects its result. A
// timeout of 0 starts no watchdog, so a program that blocks would block the test.
run_result run_rejpeg(const std::vector<std::string> &args, const std::string &cwd,
                      const run_options &options)
{
  started_run run = start_rejpeg(args, cwd, options);
  pid_t watchdog =
      options.timeout_seconds != 0 ? start_watchdog(run.pid, options.timeout_seconds) : -1;
  if (options.kill_signal != 0 || options.at_kill_after) {
    struct timespec delay;
    delay.tv_sec = (time_t)options.kill_after;
    delay.tv_nsec = (long)((options.kill_after - (double)delay.tv_sec) * 1e9);
    nanosleep(&delay, nullptr);
    // The callback replaces the signal: when both are set, only the callback runs, and it has to
    // send any signal itself.
    if (options.at_kill_after)
      options.at_kill_after();
    else
      kill(run.pid, options.kill_signal); /* harmless when it has ended: not reaped yet */
  }
  return finish_rejpeg(&run, watchdog);
}

std::vector<std::string> native_command(void)
{
  // Not affected by set_program_command, so a test can run the native build next to the one under
  // test by giving this as a run's command.
  return {REJPEG_PATH};
}

std::vector<run_result> run_each_at_once(const std::vector<std::string> &args,
                                         const std::string &cwd,
                                         const std::vector<run_options> &each)
{
  // Every run is started before the first one is waited for, so that they overlap. Results are
  // collected in starting order: results[i] belongs to each[i]. The timeout and kill options are
  // handled in run_rejpeg and have no effect here.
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
  // The same pattern with default options for each run; a count of 0 gives an empty list.
  for (int i = 0; i < count; i++)
    runs.push_back(start_rejpeg(args, cwd, run_options()));
  std::vector<run_result> results;
  for (started_run &run : runs)
    results.push_back(finish_rejpeg(&run, -1));
  return results;
}

/* ---- libjpeg with errors as exception-free jumps ---- */

struct test_error_mgr {
  // Has to stay the first member: the library knows only a pointer to it, and test_error_exit
  // casts that pointer back to the whole struct.
  struct jpeg_error_mgr manager;
  jmp_buf jump_buffer;
};

static void test_error_exit(j_common_ptr cinfo)
{
  // The library requires that error_exit never returns. The jump lands in the setjmp of the
  // run_memory function that is still active.
  longjmp(((test_error_mgr *)cinfo->err)->jump_buffer, 1);
}

// Takes the place of the handler that prints to standard error, so that decoding broken files
// doesn't clutter the test output.
static void silent_message(j_common_ptr)
{
}

/* ---- encoding into memory: the one road of every file the tests make ---- */

/* What differs between the files the tests encode: settings made after the
 * library's defaults, and markers written right after the start. */
struct encoding_hooks {
  // Either hook may be null. context is handed through untouched and has to outlive the encoding,
  // which ends before encode_to_memory returns.
  void (*settings)(j_compress_ptr cinfo, const void *context);
  void (*markers)(j_compress_ptr cinfo, const void *context);
  const void *context;
};

// Lives in encode_to_memory, outside the function that calls setjmp, so the encoder and the buffer
// can still be released after a jump.
struct memory_encoding {
  struct jpeg_compress_struct cinfo;
  struct test_error_mgr jerr;
  unsigned char *buffer;
  unsigned long size;
};

/* Writes picture (tables only when it has no pixels) with the library's
 * defaults for in_space, then the hooks' settings and markers. */
static void write_to_memory(memory_encoding *job, const decoded &picture, J_COLOR_SPACE in_space,
                            const encoding_hooks &hooks)
{
  // An error in any library call below leaves this function by longjmp, so no object with a
  // destructor may be created here.
  j_compress_ptr cinfo = &job->cinfo;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &job->buffer, &job->size);
  cinfo->image_width = (JDIMENSION)picture.width;
  cinfo->image_height = (JDIMENSION)picture.height;
  cinfo->input_components = picture.components;
  cinfo->in_color_space = in_space;
  // Needs in_color_space already set, because the defaults for the file's colour space and
  // sampling follow from it. The settings hook comes after, or its choices would be overwritten.
  jpeg_set_defaults(cinfo);
  if (hooks.settings)
    hooks.settings(cinfo, hooks.context);
  if (picture.pixels.empty()) {
    // Writes a complete stream of its own, from start to end marker, so neither
    // jpeg_start_compress nor the markers hook is reached.
    jpeg_write_tables(cinfo);
    return;
  }
  jpeg_start_compress(cinfo, TRUE);
  // The library accepts extra markers only between the start and the first row.
  if (hooks.markers)
    hooks.markers(cinfo, hooks.context);
  size_t stride = (size_t)picture.width * picture.components;
  while (cinfo->next_scanline < cinfo->image_height) {
    // The library advances next_scanline, which makes it both the loop counter and the row's
    // index. The cast drops const for an interface that lacks it.
    JSAMPROW row = (JSAMPROW)picture.pixels.data() + stride * cinfo->next_scanline;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
}

/* The one function that calls setjmp: everything it changes is in *job. */
static bool run_memory_encoding(memory_encoding *job, const decoded &picture,
                                J_COLOR_SPACE in_space, const encoding_hooks &hooks)
{
  // jpeg_std_error fills in every handler, so the replacement of error_exit has to follow it.
  job->cinfo.err = jpeg_std_error(&job->jerr.manager);
  job->jerr.manager.error_exit = test_error_exit;
  // setjmp returns 0 at first; after an error, control arrives here a second time with 1.
  if (setjmp(job->jerr.jump_buffer))
    return false;
  write_to_memory(job, picture, in_space, hooks);
  return true;
}

static bytes encode_to_memory(const decoded &picture, J_COLOR_SPACE in_space,
                              const encoding_hooks &hooks)
{
  memory_encoding job;
  // The zeros matter: a null buffer makes the library allocate one, and jpeg_destroy_compress and
  // free can then cope with an encoder that failed early.
  memset(&job, 0, sizeof(job));
  bool ok = run_memory_encoding(&job, picture, in_space, hooks);
  jpeg_destroy_compress(&job.cinfo);
  bytes file;
  if (ok)
    file.assign(job.buffer, job.buffer + job.size);
  free(job.buffer);
  // The throw waits until the encoder and the buffer have been released, so a failure leaks
  // neither.
  if (!ok)
    throw std::runtime_error("encoding into memory failed");
  return file;
}

/* ---- fixtures ---- */

/* A smooth picture with some detail, so that every component changes. */
static unsigned char sample_at(int x, int y, int c, int width, int height)
{
  int v;
  switch (c % 4) {
  // Runs from 0 at the left edge to 255 at the right; a width of 1 divides by 1 instead of 0.
  case 0: v = x * 255 / (width > 1 ? width - 1 : 1); break;
  case 1: v = y * 255 / (height > 1 ? height - 1 : 1); break;
  case 2: v = (x + y) * 255 / (width + height > 2 ? width + height - 2 : 1); break;
  default: v = 200 - (x * y) % 64; break;
  }
  // Inverts whole 8x8 squares along diagonals: the one at the top left, then the one starting at x
  // = 40 in the same row. Values stay within 0 to 255, so the cast loses nothing.
  if ((x / 8 + y / 8) % 5 == 0)
    v = 255 - v; /* some edges */
  return (unsigned char)v;
}

static void fixture_settings(j_compress_ptr cinfo, const void *context)
{
  const fixture_options &options = *(const fixture_options *)context;
  // Comes first because setting the colour space resets the components, sampling included. CMYK
  // needs no call, being the library's default for CMYK input.
  if (options.kind == YCCK)
    jpeg_set_colorspace(cinfo, JCS_YCCK);
  jpeg_set_quality(cinfo, options.quality, TRUE);
  if (options.kind == COLOUR) {
    // Only the first component is changed; the others keep 1x1 from the defaults. Thus 2x2 gives
    // 4:2:0, 2x1 gives 4:2:2 and 1x1 gives 4:4:4.
    cinfo->comp_info[0].h_samp_factor = options.h_samp;
    cinfo->comp_info[0].v_samp_factor = options.v_samp;
  }
  if (options.progressive)
    jpeg_simple_progression(cinfo);
  cinfo->arith_code = options.arithmetic ? TRUE : FALSE;
  cinfo->restart_interval = (unsigned int)options.restart_interval;
}

static void fixture_markers(j_compress_ptr cinfo, const void *context)
{
  const fixture_options &options = *(const fixture_options *)context;
  if (options.comment) {
    const char text[] = "a comment the copy must not carry";
    // Minus one leaves out the string's terminating zero.
    jpeg_write_marker(cinfo, JPEG_COM, (const JOCTET *)text, sizeof(text) - 1);
  }
  if (options.exif) {
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif, sizeof(exif));
  }
}

bytes make_jpeg(const fixture_options &options)
{
  decoded picture;
  J_COLOR_SPACE in_space = JCS_RGB;
  picture.components = 3;
  switch (options.kind) {
  case COLOUR: break;
  case GREY:
    picture.components = 1;
    in_space = JCS_GRAYSCALE;
    break;
  case CMYK:
  case YCCK:
    picture.components = 4;
    in_space = JCS_CMYK;
    break;
  case TWO_COMPONENTS:
    picture.components = 2;
    // With an unknown colour space the library takes any number of components and stores them
    // without conversion.
    in_space = JCS_UNKNOWN;
    break;
  }
  picture.width = options.width;
  picture.height = options.height;
  picture.pixels.resize((size_t)options.width * options.height * picture.components);
  // Samples are laid out row by row with the components of a pixel side by side, the order
  // write_to_memory's stride expects.
  size_t at = 0;
  for (int y = 0; y < options.height; y++)
    for (int x = 0; x < options.width; x++)
      for (int c = 0; c < picture.components; c++)
        picture.pixels[at++] = sample_at(x, y, c, options.width, options.height);
  return encode_to_memory(picture, in_space, {fixture_settings, fixture_markers, &options});
}

fixture_options colour(int h_samp, int v_samp)
{
  fixture_options o;
  o.h_samp = h_samp;
  o.v_samp = v_samp;
  return o;
}

fixture_options of_kind(fixture_kind kind)
{
  fixture_options o;
  o.kind = kind;
  return o;
}

// Keeps what lies before the first marker of that code, whose own 0xFF is cut off too. Without
// such a marker the whole file comes back.
bytes cut_before(const bytes &file, int marker)
{
  for (const segment &s : read_markers(file))
    if (s.marker == marker)
      return bytes(file.begin(), file.begin() + s.offset);
  return file;
}

bytes make_many_scans_jpeg(int scans)
{
  fixture_options o;
  o.progressive = true;
  bytes file = make_jpeg(o);
  /* The first scan is the DC one's first pass. */
  std::vector<segment> segments = read_markers(file);
  size_t first = 0, next = 0;
  for (size_t i = 0; i + 1 < segments.size(); i++) {
    if (segments[i].marker == 0xDA) {
      first = segments[i].offset;
      // The marker after the scan header is where its compressed data ends, because read_markers
      // skips that data.
      next = segments[i + 1].offset;
      break;
    }
  }
  bytes scan(file.begin() + first, file.begin() + next);
  bytes many(file.begin(), file.begin() + next);
  // The file already holds the scan once, so with scans = 3 two copies are added. The count covers
  // this first scan only; the remaining scans follow unchanged.
  for (int i = 1; i < scans; i++)
    many.insert(many.end(), scan.begin(), scan.end());
  many.insert(many.end(), file.begin() + next, file.end());
  return many;
}

std::vector<fixture_entry> mixed_fixtures(void)
{
  fixture_options progressive, arithmetic, restarts, markers, two;
  progressive.progressive = true;
  arithmetic.arithmetic = true;
  restarts.restart_interval = 1;
  markers.comment = markers.exif = true;
  two.kind = TWO_COMPONENTS;
  bytes a420 = make_jpeg(colour(2, 2));
  // Multiplies before dividing, as 2 / 3 alone would be 0: of 3000 bytes, 2000 are kept.
  bytes cut(a420.begin(), a420.begin() + a420.size() * 2 / 3);

  // Sorted as if letters were capitals: UPPER.JPG stands between two.jpg and x.jpg, and the names
  // with [ (0x5B) and _ (0x5F) come after Z (0x5A). Keep that order when adding an entry.
  std::vector<fixture_entry> entries = {
      {"a420.jpg", a420, COLOUR, true, {}},
      {"arith.jpg", make_jpeg(arithmetic), COLOUR, true, {}},
      {"b422.jpg", make_jpeg(colour(2, 1)), COLOUR, true, {}},
      {"c444.jpg", make_jpeg(colour(1, 1)), COLOUR, true, {}},
      {"cmyk.jpg", make_jpeg(of_kind(CMYK)), CMYK, true, {}},
      {"cut.jpg", cut, COLOUR, true, {"Premature end of JPEG file"}},
      {"empty.jpg", {}, COLOUR, false, {"Empty input file"}},
      {"exif.jpg", make_jpeg(markers), COLOUR, true, {}},
      {"frame.jpg",
       cut_before(a420, 0xDA),
       COLOUR,
       false,
       {"Premature end of JPEG file", "Invalid JPEG file structure: missing SOS marker"}},
      {"gone.jpg", {}, COLOUR, false, {}, DANGLING_LINK},
      {"grey.jpg", make_jpeg(of_kind(GREY)), GREY, true, {}},
      {"header.jpg",
       cut_before(a420, 0xC0),
       COLOUR,
       false,
       {"Premature end of JPEG file", "JPEG datastream contains no image"}},
      {"prog.jpg", make_jpeg(progressive), COLOUR, true, {}},
      {"restart.jpg", make_jpeg(restarts), COLOUR, true, {}},
      {"tables.jpg", make_tables_only_jpeg(), COLOUR, false, {"JPEG datastream contains no image"}},
      {"text.jpg",
       {'h', 'e', 'l', 'l', 'o', '\n'},
       COLOUR,
       false,
       {"Not a JPEG file: starts with 0x68 0x65"}},
      {"two.jpg", make_jpeg(two), COLOUR, false, {"can't recompress DIR: 2 colour components"}},
      {"UPPER.JPG", make_jpeg(colour(2, 2)), COLOUR, true, {}},
      {"x.jpg", {}, COLOUR, false, {}, FOLDER},
      {"ycck.jpg", make_jpeg(of_kind(YCCK)), YCCK, true, {}},
      {"zz.jpg", make_jpeg(colour(1, 2)), COLOUR, true, {}},
      {"[b.jpg", make_jpeg(colour(2, 2)), COLOUR, true, {}},
      {"_x.jpg", make_jpeg(colour(2, 2)), COLOUR, true, {}},
  };
  return entries;
}

void write_fixtures(const std::vector<fixture_entry> &entries, const std::string &folder)
{
  for (const fixture_entry &e : entries) {
    std::string path = folder + "/" + e.name;
    switch (e.type) {
    case REGULAR_FILE: write_file(path, e.content); break;
    case FOLDER: make_folder(path); break;
    case DANGLING_LINK:
      // The target is relative to the link's folder, and no entry of mixed_fixtures has that name,
      // so the link leads nowhere.
      if (symlink("nowhere.jpg", path.c_str()) != 0)
        throw std::runtime_error("can't make link " + path);
      break;
    }
  }
  // Two valid pictures whose names don't end in .jpg. They are absent from entries, so a test that
  // lists the folder has to allow for them.
  write_file(folder + "/notes.txt", make_jpeg(colour(2, 2)));
  write_file(folder + "/photo.jpeg", make_jpeg(colour(2, 2)));
}

bytes make_tables_only_jpeg(void)
{
  decoded header_only; /* no pixels: tables only */
  // The size only fills the library's fields: a stream of tables has no frame header to carry it.
  header_only.width = header_only.height = 8;
  header_only.components = 3;
  return encode_to_memory(header_only, JCS_RGB, {nullptr, nullptr, nullptr});
}

/* ---- decoding for comparisons ---- */

/* Reads the header and, unless header_only, every row into out. */
static void read_from_memory(j_decompress_ptr cinfo, const bytes &file, decoded *out,
                             J_COLOR_SPACE *source_space, bool header_only)
{
  // As in write_to_memory, an error jumps out of this function, so nothing here may need a
  // destructor; the pixels belong to the caller's *out.
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, file.data(), (unsigned long)file.size());
  // TRUE demands a picture: a file with nothing but tables is an error here, not a success.
  jpeg_read_header(cinfo, TRUE);
  *source_space = cinfo->jpeg_color_space;
  // Leaves components and pixels untouched; the caller's jpeg_destroy_decompress ends the
  // unfinished decoding.
  if (header_only) {
    out->width = (int)cinfo->image_width;
    out->height = (int)cinfo->image_height;
    return;
  }
  jpeg_start_decompress(cinfo);
  out->width = (int)cinfo->output_width;
  out->height = (int)cinfo->output_height;
  out->components = cinfo->output_components;
  size_t stride = (size_t)out->width * out->components;
  // Sized before the loop, since the row pointers below point straight into it.
  out->pixels.assign(stride * out->height, 0);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW pointer = out->pixels.data() + stride * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &pointer, 1);
  }
  jpeg_finish_decompress(cinfo);
}

struct memory_decoding {
  struct jpeg_decompress_struct cinfo;
  struct test_error_mgr jerr;
};

/* The one function that calls setjmp: everything it changes is in *job. */
static bool run_memory_decoding(memory_decoding *job, const bytes &file, decoded *out,
                                J_COLOR_SPACE *source_space, bool header_only)
{
  job->cinfo.err = jpeg_std_error(&job->jerr.manager);
  job->jerr.manager.error_exit = test_error_exit;
  job->jerr.manager.output_message = silent_message;
  // Only errors arrive here. Warnings, such as a premature end in the picture data, let the
  // decoding go on, so a damaged file may still count as decoded.
  if (setjmp(job->jerr.jump_buffer))
    return false;
  read_from_memory(&job->cinfo, file, out, source_space, header_only);
  return true;
}

/* Decodes the file, or with header_only reads just its header (width and
 * height of the frame); false when the library fails. */
static bool decode_with_space(const bytes &file, decoded *out, J_COLOR_SPACE *source_space,
                              bool header_only)
{
  memory_decoding job;
  memset(&job, 0, sizeof(job));
  bool ok = run_memory_decoding(&job, file, out, source_space, header_only);
  // Runs after success and failure alike. After a failure *out may be partly filled, so callers go
  // by the returned value.
  jpeg_destroy_decompress(&job.cinfo);
  return ok;
}

uint64_t declared_pixels(const bytes &file)
{
  decoded header;
  J_COLOR_SPACE space;
  if (!decode_with_space(file, &header, &space, true))
    return 0;
  // The product is formed in 64 bits: 50000 x 50000 is 2500000000, more than an int holds. A
  // result of 0 stands for a header that can't be read.
  return (uint64_t)(uint32_t)header.width * (uint32_t)header.height;
}

bool decode_jpeg(const bytes &file, decoded *out)
{
  J_COLOR_SPACE space;
  return decode_with_space(file, out, &space, false);
}

struct reference_settings {
  J_COLOR_SPACE source_space;
  int quality;
};

static void apply_reference_settings(j_compress_ptr cinfo, const void *context)
{
  const reference_settings &settings = *(const reference_settings *)context;
  // The library decodes YCCK to CMYK and would store CMYK input as CMYK, so the source's colour
  // space has to be asked for again.
  if (settings.source_space == JCS_YCCK)
    jpeg_set_colorspace(cinfo, JCS_YCCK);
  jpeg_set_quality(cinfo, settings.quality, TRUE);
}

bytes reference_copy(const bytes &source, int quality)
{
  decoded picture;
  reference_settings settings = {JCS_UNKNOWN, quality};
  // Fills in settings.source_space as well, replacing the placeholder before the settings hook
  // reads it.
  if (!decode_with_space(source, &picture, &settings.source_space, false))
    throw std::runtime_error("reference: source does not decode");
  J_COLOR_SPACE in_space = picture.components == 1   ? JCS_GRAYSCALE
                           : picture.components == 4 ? JCS_CMYK
                                                     : JCS_RGB;
  // Sampling and scan layout come from the library's defaults, not from the source, and without a
  // markers hook no comment or Exif data is carried over.
  return encode_to_memory(picture, in_space, {apply_reference_settings, nullptr, &settings});
}

/* ---- markers ---- */

std::vector<segment> read_markers(const bytes &file)
{
  std::vector<segment> segments;
  size_t i = 0, n = file.size();
  while (i + 1 < n) {
    if (file[i] != 0xFF) {
      i++;
      continue;
    }
    int marker = file[i + 1];
    // Moves on by one byte only, so that the last 0xFF of a run is the one recorded as the
    // marker's offset.
    if (marker == 0xFF) { /* fill byte */
      i++;
      continue;
    }
    segment s;
    s.marker = marker;
    s.offset = i;
    // These codes (start, end, 0x01 and the restarts) have no length field; reading one would
    // swallow the bytes that follow.
    bool standalone =
        marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
    i += 2;
    if (!standalone && i + 2 <= n) {
      // The big-endian length counts its own two bytes: 00 10 means 16, so 14 bytes of payload.
      size_t length = ((size_t)file[i] << 8) | file[i + 1];
      size_t end = std::min(n, i + length);
      // min keeps a cut file from being read past its end, and max gives an empty payload when the
      // length is below 2, where the range would run backwards.
      s.payload.assign(file.begin() + i + 2, file.begin() + std::max(i + 2, end));
      i = end;
    }
    segments.push_back(s);
    // Bytes after the end marker are not looked at.
    if (marker == 0xD9)
      break;
    if (marker == 0xDA || (marker >= 0xD0 && marker <= 0xD7)) {
      /* Entropy-coded data: stuffed zeros and fill bytes are not markers. */
      while (i + 1 < n && !(file[i] == 0xFF && file[i + 1] != 0x00 && file[i + 1] != 0xFF))
        i++;
    }
  }
  return segments;
}
