/*
 * output_folder_test.cpp: what stands in outfile, or what outfile is,
 * never costs a photo or a copy: a folder at a copy's name, an outfile
 * that leads back to the photos, names that differ only in letter case,
 * links at temporary names with the folder lock held, and a search that
 * finds no descriptor left.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <functional>
#include <thread>

#include "folder_test.h"
#include "missing_tool.h"

namespace {

/* The name of tiny photo i: p0000.jpg, p0001.jpg, ... */
std::string tiny_name(int i)
{
  char name[32];
  snprintf(name, sizeof(name), "p%04d.jpg", i);
  return name;
}

/* count photos of 16 x 16 in dir, all of one picture, whose bytes it
 * gives. */
bytes put_tiny_photos(const std::string &dir, int count)
{
  photo_recipe recipe = {count, "p%04d.jpg", 16, 16, photo_recipe::ONE_PICTURE, false};
  test_photos set = make_photos(recipe);
  write_photos(set, dir);
  return set.sources.at(0);
}

/* The seconds a complete run on dir takes. */
double seconds_of_a_run(const std::string &dir, const std::string &root)
{
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_rejpeg({program_path(dir)}, root).status, 1);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

/* A folder at a copy's name cannot be replaced: it is found before the
 * photo is encoded, the run ends there as for a read-only earlier copy,
 * and the copy before it is in place. */
TEST_F(folder_test, a_folder_at_a_copys_name_ends_the_run_before_its_copy_is_reported_done)
{
  put_jpeg("a.jpg");
  put_jpeg("b.jpg");
  put_jpeg("c.jpg");
  make_folder(dir + "/outfile");
  make_folder(dir + "/outfile/b.jpg");
  run_result r = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(START + written("a.jpg")) + "b.jpg\t\t");
  EXPECT_EQ(r.err, lines({"can't open " + composed(dir, "outfile" + separator() + "b.jpg")}));
  EXPECT_EQ(copy_of("a.jpg"), reference_copy(read_file(dir + "/a.jpg"), 75));
  EXPECT_EQ(list_folder(dir + "/outfile"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_TRUE(list_folder(dir + "/outfile/b.jpg").empty());
}

/* An outfile that leads back to the photo folder never gets a copy, and a
 * copy's name that is another name of the photo itself (a hard link) is
 * replaced as a name: every photo stays as it was.  A link to another
 * folder is followed, as the user may mean it. */
TEST_F(folder_test, an_outfile_that_leads_back_to_the_photos_gets_no_copy)
{
  enum setting { LINK_TO_DOT, LINK_TO_FOLDER, HARD_LINK_AT_NAME, LINK_ELSEWHERE };
  struct back_case {
    std::string title;
    setting how;
  };
  std::vector<back_case> cases = {
      {"outfile -> .", LINK_TO_DOT},
      {"outfile -> the folder's own path", LINK_TO_FOLDER},
      {"outfile/b.jpg a hard link to b.jpg", HARD_LINK_AT_NAME},
      {"outfile -> another folder", LINK_ELSEWHERE},
  };
  for (const back_case &c : cases) {
    SCOPED_TRACE(c.title);
    remove_tree(root + "/elsewhere");
    remove_tree(dir);
    make_folder(dir);
    fixture_options o;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
      o.width += 8;
      put_jpeg(name, o);
    }
    std::map<std::string, bytes> before = snapshot(dir);
    std::string outfile = dir + "/outfile";
    switch (c.how) {
    case LINK_TO_DOT: ASSERT_EQ(symlink(".", outfile.c_str()), 0); break;
    case LINK_TO_FOLDER: ASSERT_EQ(symlink(dir.c_str(), outfile.c_str()), 0); break;
    case HARD_LINK_AT_NAME:
      make_folder(outfile);
      ASSERT_EQ(link((dir + "/b.jpg").c_str(), (outfile + "/b.jpg").c_str()), 0);
      break;
    case LINK_ELSEWHERE:
      make_folder(root + "/elsewhere");
      ASSERT_EQ(symlink((root + "/elsewhere").c_str(), outfile.c_str()), 0);
      break;
    }

    /* Natively, the calls that make a file or a name are traced: where
     * outfile is the photo folder, the run makes none there, not even for
     * a moment (a kill in that moment would leave it among the photos). */
    bool traced = !testing_windows_build() && !testing_sanitized_build() &&
                  (c.how == LINK_TO_DOT || c.how == LINK_TO_FOLDER) && shell("command -v strace");
    std::string trace = root + "/trace";
    run_options options;
    if (traced)
      options.command =
          traced_command({"strace", "-f", "-qq", "-o", trace, "-e", "trace=openat,linkat"});
    run_result r = run_rejpeg({program_path(dir)}, root, options);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir), before) << "a photo was changed";
    switch (c.how) {
    case LINK_TO_DOT:
    case LINK_TO_FOLDER:
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, lines({composed(dir, "outfile") + " is the photo folder itself"}));
      if (traced) {
        bytes text = read_file(trace);
        for (const std::string &line : text_lines(std::string(text.begin(), text.end())))
          EXPECT_TRUE(line.find("linkat(") == std::string::npos &&
                      line.find("O_CREAT") == std::string::npos &&
                      line.find("O_TMPFILE") == std::string::npos)
              << "made in the photo folder: " << line;
      }
      break;
    case HARD_LINK_AT_NAME:
      EXPECT_EQ(r.out, eol(START + written("a.jpg") + written("b.jpg") + written("c.jpg")));
      EXPECT_EQ(r.err, "");
      for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        EXPECT_EQ(copy_of(name), reference_copy(before.at(name), 75)) << name;
      break;
    case LINK_ELSEWHERE:
      EXPECT_EQ(r.out, eol(START + written("a.jpg") + written("b.jpg") + written("c.jpg")));
      EXPECT_EQ(r.err, "");
      for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        EXPECT_EQ(read_file(root + "/elsewhere/" + name), reference_copy(before.at(name), 75))
            << name;
      break;
    }
  }
}

/* The ordinal, among the openat calls of a trace (strace -o, one
 * process), of the first that creates a probe file (NAME.rj~, exclusively,
 * never through a link); 0 when none does. */
int probe_creation_ordinal(const std::string &trace)
{
  bytes text = read_file(trace);
  int openat = 0;
  for (const std::string &line : text_lines(std::string(text.begin(), text.end()))) {
    if (line.find("openat(") == std::string::npos)
      continue;
    openat++;
    if (line.find(TEMPORARY_SUFFIX + "\", O_WRONLY|O_CREAT|O_EXCL") != std::string::npos &&
        line.find("O_NOFOLLOW") != std::string::npos)
      return openat;
  }
  return 0;
}

/* A view of the photo folder with numbers of its own (a FUSE mount of it
 * here; a network share of it alike) as outfile: its device and inode say
 * nothing, so the program looks for a file made through it among the
 * photos, and stops before its first copy.  Also where a run killed while
 * it looked left its probe, and this run has the same process number
 * (natively: each runs as process 1 of a namespace of its own), or another
 * (a probe left a while ago): the run removes it first, and nothing of the
 * program's stays among the photos; where another run's probe of a moment
 * ago is there (in use, maybe), which stays; where another run's sweep
 * takes the probe away while the run looks for it among the photos (held
 * there by a tracer), which proves nothing, so that the run tries again;
 * where the
 * photo folder's path is so long that little more than a copy of a.jpg
 * fits (239 bytes); and where no probe can be made at all (a read-only
 * view; the probe's creation failing as on a full disk), which leaves the
 * program in doubt: it stops all the same, and says why. */
TEST_F(folder_test, an_outfile_that_is_a_fuse_view_of_the_photos_gets_no_copy)
{
  if (!shell("command -v bindfs") || !shell("command -v fusermount"))
    GTEST_SKIP() << missing_tool("bindfs");
  enum view_setting {
    PLAIN,
    PROBE_LEFT,
    OLD_PROBE_LEFT,
    YOUNG_PROBE,
    PROBE_SWEPT,
    LONG_PATH,
    READ_ONLY,
    PROBE_REFUSED
  };
  struct view_case {
    std::string title;
    view_setting how;
  };
  std::vector<view_case> cases = {
      {"a view", PLAIN},
      {"a view with a probe left", PROBE_LEFT},
      {"a view with another run's probe left a while ago", OLD_PROBE_LEFT},
      {"a view with another run's probe of a moment ago", YOUNG_PROBE},
      {"a view whose probe another run sweeps away during the look", PROBE_SWEPT},
      {"a view of a photo folder of 239 bytes", LONG_PATH},
      {"a read-only view", READ_ONLY},
      {"a view where the probe's creation fails", PROBE_REFUSED},
  };
  size_t drive = program_path(root).size() - root.size();
  for (const view_case &c : cases) {
    SCOPED_TRACE(c.title);
    if ((c.how == PROBE_LEFT || c.how == PROBE_SWEPT) &&
        (testing_windows_build() || !shell("unshare -pf --mount-proc true")))
      continue; /* a Windows probe goes when closed, also when killed */
    if ((c.how == OLD_PROBE_LEFT || c.how == YOUNG_PROBE) && testing_windows_build())
      continue;
    if (c.how == PROBE_SWEPT && !shell("command -v strace"))
      continue;
    if (c.how == PROBE_REFUSED && testing_windows_build())
      continue; /* the files of the program under Wine are made by Wine's server */
    if (c.how == PROBE_REFUSED && !shell("command -v strace"))
      continue;
    std::string photos = dir + "/" + std::to_string(c.how);
    if (c.how == LONG_PATH)
      photos = make_folder_of_length(dir, 239 - drive);
    else
      make_folder(photos);
    std::string view = root + "/view" + std::to_string(c.how);
    make_folder(view);
    if (!shell("bindfs " + std::string(c.how == READ_ONLY ? "-r " : "") + shell_quoted(photos) +
               " " + shell_quoted(view)))
      GTEST_SKIP() << "cannot mount bindfs here (no /dev/fuse?)";
    struct unmount_view {
      std::string at;
      ~unmount_view() { shell("fusermount -u -z " + shell_quoted(at)); }
    } unmount{view};
    fixture_options o;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
      o.width += 8;
      write_file(photos + "/" + name, make_jpeg(o));
    }
    ASSERT_EQ(symlink(view.c_str(), (photos + "/outfile").c_str()), 0);
    std::vector<std::string> entries = {"a.jpg", "b.jpg", "c.jpg", "outfile"};
    std::string why;
    run_options options;
    if (c.how == PROBE_LEFT || c.how == PROBE_SWEPT)
      options.command = {"unshare", "-pf", "--mount-proc"}; /* the run is process 1 */
    std::vector<std::string> removed; /* of the photo folder: leftover probes */
    if (c.how == PROBE_LEFT) {
      write_file(photos + "/rj10" + TEMPORARY_SUFFIX, {}); /* process 1's first */
      removed.push_back("rj10" + TEMPORARY_SUFFIX);
    }
    if (c.how == OLD_PROBE_LEFT || c.how == YOUNG_PROBE) {
      std::string probe = photos + "/rjzzzz0" + TEMPORARY_SUFFIX; /* not this run's */
      write_file(probe, {});
      if (c.how == OLD_PROBE_LEFT) {
        ASSERT_TRUE(shell("touch -d '-2 minutes' " + shell_quoted(probe)));
        removed.push_back("rjzzzz0" + TEMPORARY_SUFFIX);
      } else {
        /* changed within the minute as the run looks, however slow the start */
        ASSERT_TRUE(shell("touch -d '+30 seconds' " + shell_quoted(probe)));
        entries.push_back("rjzzzz0" + TEMPORARY_SUFFIX);
      }
      std::sort(entries.begin(), entries.end());
    }
    /* The look among the photos for process 1's first probe held up, while
     * the probe is taken away as another run's sweep would. */
    std::string swept = photos + "/rj10" + TEMPORARY_SUFFIX;
    std::vector<std::string> program = tested_command();
    if (c.how == PROBE_SWEPT) /* the sanitizers' leak check does not run traced */
      program = traced_command({"strace", "-D", "-qq", "-o", "/dev/null", "-P", swept, "-e",
                                "trace=newfstatat,lstat", "-e",
                                "inject=newfstatat,lstat:delay_enter=3000000"});
    if (c.how == PROBE_LEFT || c.how == PROBE_SWEPT)
      options.command.insert(options.command.end(), program.begin(), program.end());
    if (c.how == READ_ONLY)
      why = ": no probe file can be made in it";
    if (c.how == PROBE_REFUSED) {
      /* Which openat creates the probe, learnt from a run without a fault
       * (the program stops there, having seen it). */
      std::string trace = root + "/probe.trace";
      run_options counted;
      counted.command = traced_command({"strace", "-qq", "-o", trace, "-e", "trace=openat"});
      run_result first = run_rejpeg({program_path(photos)}, root, counted);
      ASSERT_EQ(first.status, 1);
      int ordinal = probe_creation_ordinal(trace);
      ASSERT_GT(ordinal, 0) << "no probe was made";
      options.command =
          traced_command({"strace", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e",
                          "inject=openat:error=ENOSPC:when=" + std::to_string(ordinal)});
      why = ": no probe file can be made in it";
    }
    std::map<std::string, bytes> before = snapshot(photos);

    std::atomic<bool> run_over{false}, swept_away{false};
    std::thread sweeper([&] {
      while (c.how == PROBE_SWEPT && !run_over && !swept_away)
        if (unlink(swept.c_str()) == 0)
          swept_away = true;
    });
    run_result r = run_rejpeg({program_path(photos)}, root, options);
    run_over = true;
    sweeper.join();
    if (c.how == PROBE_SWEPT) {
      EXPECT_TRUE(swept_away) << "the probe was never there to take away";
    }

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(changed_files(before, snapshot(photos)), removed) << "photos replaced";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lines({composed(photos, "outfile") +
                            (why.empty() ? " is the photo folder itself"
                                         : " may be the photo folder itself" + why)}));
    EXPECT_EQ(list_folder(photos), entries) << "a probe stayed, or one was taken away";
  }
}

/* A run stopped as it opens held_photo, where change() is made before it
 * goes on; *changed says whether it got there and change() succeeded. */
run_options changed_at_opening(const std::string &held_photo, bool *changed,
                               const std::function<bool()> &change)
{
  run_options options;
  options.command = traced_command(stopped_at_opening(held_photo));
  options.timeout_seconds = 300;
  options.while_running = [held_photo, changed, change](pid_t pid) {
    if (!held_at_opening(pid, held_photo))
      return;
    *changed = change();
    kill(pid, SIGCONT);
  };
  return options;
}

/* A complete run over a.jpg, b.jpg and c.jpg: every copy in outfile,
 * reported done, and no photo's own file (no second name of it there). */
void expect_three_copies_none_a_photos_own(const std::string &dir,
                                           const std::map<std::string, bytes> &before,
                                           const run_result &r)
{
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, eol(START + written("a.jpg") + written("b.jpg") + written("c.jpg")));
  EXPECT_EQ(changed_files(before, snapshot(dir)), std::vector<std::string>()) << "photos changed";
  EXPECT_EQ(list_folder(dir + "/outfile"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
    EXPECT_EQ(read_file(dir + "/outfile/" + name), reference_copy(before.at(name), 75)) << name;
    struct stat photo;
    ASSERT_EQ(stat((dir + "/" + name).c_str(), &photo), 0);
    EXPECT_EQ(photo.st_nlink, 1u) << name << " has a name in outfile too";
  }
}

/* A /proc whose links do not work (an empty folder at the program's
 * /proc/self/fd, as in a container or a chroot with a partial /proc), or
 * lead elsewhere (a folder of links, each to the photo c.jpg, where the
 * kernel's links would be), where the file system makes files without a
 * name all the same: the run writes named temporary files instead, and
 * every copy, fresh or over an earlier one, takes its name, and is no
 * photo's own file. */
TEST_F(folder_test, copies_are_made_where_proc_cannot_name_a_file_without_a_name)
{
  if (testing_windows_build())
    GTEST_SKIP() << "files without a name are the Linux program's";
  if (geteuid() != 0 || !shell("unshare -m true"))
    GTEST_SKIP() << "masking /proc/self/fd needs root and a mount namespace";
  fixture_options o;
  for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
    o.width += 8;
    put_jpeg(name, o);
  }
  for (bool links : {false, true}) {
    SCOPED_TRACE(links ? "links to a photo" : "an empty folder");
    std::string mask = root + (links ? "/links" : "/empty");
    make_folder(mask);
    for (int fd = 3; links && fd <= 64; fd++)
      ASSERT_EQ(symlink((dir + "/c.jpg").c_str(), (mask + "/" + std::to_string(fd)).c_str()), 0);
    remove_tree(dir + "/outfile");
    make_folder(dir + "/outfile");
    write_text(dir + "/outfile/b.jpg", "an earlier copy");
    std::map<std::string, bytes> before = snapshot(dir);
    /* The shell's own /proc/PID/fd masked, which the program it becomes
     * sees as /proc/self/fd. */
    run_options options;
    options.command = {
        "unshare", "-m", "sh", "-c", "mount --bind \"$0\" /proc/$$/fd && exec \"$@\"", mask};
    for (const std::string &word : tested_command())
      options.command.push_back(word);

    run_result r = run_rejpeg({program_path(dir)}, root, options);

    expect_three_copies_none_a_photos_own(dir, before, r);
  }
}

/* 1 when the kernel links a file a process opened by its descriptor
 * alone (AT_EMPTY_PATH) for any process: Linux 6.10 and later. */
bool kernel_links_by_descriptor_for_all(void)
{
  struct utsname name;
  int major = 0, minor = 0;
  return uname(&name) == 0 && sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 10));
}

/* A file without a name is linked by its descriptor (AT_EMPTY_PATH) where
 * the kernel allows it, /proc never asked; where the kernel refuses that
 * (ENOENT, as one before 6.10 does a process without CAP_DAC_READ_SEARCH:
 * refused at the run's first link, the trial's), every copy through
 * /proc/self/fd; where /proc cannot name it then either (masked: an empty
 * folder, or links to the photo c.jpg), named temporary files.  Run by
 * nobody, the kernel's own answer: by the descriptor from 6.10 on, else
 * through /proc.  Every copy, fresh or over an earlier one, takes its
 * name and is no photo's own file. */
TEST_F(folder_test, a_file_without_a_name_is_linked_by_its_descriptor_or_else_through_proc)
{
  if (testing_windows_build())
    GTEST_SKIP() << "files without a name are the Linux program's";
  if (testing_sanitized_build() || !shell("command -v strace"))
    GTEST_SKIP() << "the links are read off a trace of the native program";
  enum road { BY_DESCRIPTOR, THROUGH_PROC, NAMED };
  enum mask_kind { NO_MASK, EMPTY_FOLDER, LINKS_TO_A_PHOTO };
  struct link_case {
    const char *name;
    bool refused; /* the first link refused with ENOENT */
    mask_kind mask;
    bool nobody;
    road expect;
  };
  const road nobodys = kernel_links_by_descriptor_for_all() ? BY_DESCRIPTOR : THROUGH_PROC;
  const link_case cases[] = {
      {"the kernel links by the descriptor", false, NO_MASK, false,
       geteuid() == 0 ? BY_DESCRIPTOR : nobodys},
      {"run by nobody", false, NO_MASK, true, nobodys},
      {"the descriptor refused: /proc", true, NO_MASK, false, THROUGH_PROC},
      {"the descriptor refused, /proc an empty folder", true, EMPTY_FOLDER, false, NAMED},
      {"the descriptor refused, /proc links to a photo", true, LINKS_TO_A_PHOTO, false, NAMED},
  };
  fixture_options o;
  for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
    o.width += 8;
    put_jpeg(name, o);
  }
  /* nobody's run reaches the photos and writes its trace */
  chmod(root.c_str(), 0755);
  make_folder(root + "/traces");
  chmod((root + "/traces").c_str(), 0777);
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mask != NO_MASK && (geteuid() != 0 || !shell("unshare -m true"))) {
      std::printf("skipped: %s: masking /proc/self/fd needs root and a mount namespace\n", c.name);
      continue;
    }
    if (c.nobody && geteuid() != 0) {
      std::printf("skipped: %s: the run is nobody's already\n", c.name);
      continue;
    }
    std::string mask = root + (c.mask == LINKS_TO_A_PHOTO ? "/links" : "/empty");
    if (c.mask != NO_MASK) {
      make_folder(mask);
      for (int fd = 3; c.mask == LINKS_TO_A_PHOTO && fd <= 64; fd++)
        symlink((dir + "/c.jpg").c_str(), (mask + "/" + std::to_string(fd)).c_str());
    }
    remove_tree(dir + "/outfile");
    make_folder(dir + "/outfile");
    chmod((dir + "/outfile").c_str(), 0777);
    write_text(dir + "/outfile/b.jpg", "an earlier copy");
    chmod((dir + "/outfile/b.jpg").c_str(), 0666);
    std::map<std::string, bytes> before = snapshot(dir);
    std::string trace = root + "/traces/" + std::to_string(&c - cases) + ".trace";
    std::vector<std::string> tracer = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=linkat"};
    if (c.refused)
      tracer.insert(tracer.end(), {"-e", "inject=linkat:error=ENOENT:when=1"});
    /* The shell's own /proc/PID/fd masked, which the program it becomes
     * sees as /proc/self/fd. */
    if (c.mask != NO_MASK)
      tracer.insert(tracer.end(), {"unshare", "-m", "sh", "-c",
                                   "mount --bind \"$0\" /proc/$$/fd && exec \"$@\"", mask});
    run_options options;
    options.command = traced_command(tracer);
    options.unprivileged = c.nobody;

    run_result r = run_rejpeg({program_path(dir)}, root, options);

    if (r.status == STATUS_CANNOT_DROP_PRIVILEGES) {
      std::printf("skipped: %s: cannot drop to nobody here\n", c.name);
      continue;
    }
    expect_three_copies_none_a_photos_own(dir, before, r);
    /* The links made: the trial's, a.jpg's, c.jpg's and b.jpg's at its
     * temporary name, each on the road expected. */
    bytes text = read_file(trace);
    int made = 0, by_descriptor = 0, through_proc = 0;
    for (const std::string &line : text_lines(std::string(text.begin(), text.end()))) {
      if (line.find("linkat(") == std::string::npos || line.find(" = 0") == std::string::npos)
        continue;
      made++;
      by_descriptor += line.find("AT_EMPTY_PATH") != std::string::npos;
      through_proc += line.find("\"/proc/self/fd/") != std::string::npos;
    }
    switch (c.expect) {
    case BY_DESCRIPTOR:
      EXPECT_EQ(made, 4) << std::string(text.begin(), text.end());
      EXPECT_EQ(by_descriptor, made) << std::string(text.begin(), text.end());
      break;
    case THROUGH_PROC:
      EXPECT_EQ(made, 4) << std::string(text.begin(), text.end());
      EXPECT_EQ(through_proc, made) << std::string(text.begin(), text.end());
      break;
    case NAMED:
      /* at most the trial's link, through a /proc of links elsewhere */
      EXPECT_LE(made, 1) << std::string(text.begin(), text.end());
      break;
    }
  }
}

/* A copy's final name that outfile did not hold when the run began is not
 * looked up (on the road without a name, where the folder tells case
 * apart): its link says whether anything stands there since.  What stands
 * there then is dealt with as a look-up would have: put there while the
 * run is held at the opening of b.jpg's photo, after the run's start, a
 * file (another run's copy) is replaced, a link is replaced itself and
 * what it leads to stays, a folder stays; a name reported done is in
 * place, with its copy, and a copy not in place is named. */
TEST_F(folder_test,
       a_fresh_name_is_left_to_its_link_and_what_comes_there_meanwhile_keeps_its_policy)
{
  if (testing_windows_build())
    GTEST_SKIP() << "files without a name are the Linux program's";
  if (testing_sanitized_build() || !shell("command -v strace"))
    GTEST_SKIP() << "the calls are read off a trace of the native program";
  fixture_options o;
  for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
    o.width += 8;
    put_jpeg(name, o);
  }
  std::map<std::string, bytes> before = snapshot(dir);

  /* Fresh: no look at a copy's name in outfile but its link. */
  make_folder(dir + "/outfile");
  std::string trace = root + "/names.trace";
  run_options traced;
  traced.command = traced_command(
      {"strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=%stat,%file,faccessat2"});
  run_result fresh = run_rejpeg({program_path(dir)}, root, traced);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.out, eol(START + written("a.jpg") + written("b.jpg") + written("c.jpg")));
  bytes text = read_file(trace);
  int links = 0;
  for (const std::string &line : text_lines(std::string(text.begin(), text.end()))) {
    bool of_a_copy =
        line.find("/outfile>, \"") != std::string::npos && line.find(".jpg\"") != std::string::npos;
    if (!of_a_copy)
      continue;
    bool link = line.compare(line.find_first_not_of(' ', line.find(' ')), 7, "linkat(") == 0;
    links += link;
    EXPECT_TRUE(link) << "a fresh copy's name looked at: " << line;
  }
  EXPECT_EQ(links, 3) << std::string(text.begin(), text.end());

  enum planted { A_FILE, A_LINK_TO_A_PHOTO, A_FOLDER };
  struct plant_case {
    const char *name;
    planted what;
  };
  const plant_case cases[] = {
      {"another run's copy", A_FILE},
      {"a link to a photo", A_LINK_TO_A_PHOTO},
      {"a folder", A_FOLDER},
  };
  for (const plant_case &c : cases) {
    SCOPED_TRACE(c.name);
    remove_tree(dir + "/outfile");
    make_folder(dir + "/outfile");
    std::string at = dir + "/outfile/b.jpg", held_photo = dir + "/b.jpg";
    bool planted_there = false;
    run_options options = changed_at_opening(held_photo, &planted_there, [&]() {
      switch (c.what) {
      case A_FILE: write_text(at, "another run's copy"); break;
      case A_LINK_TO_A_PHOTO: symlink((dir + "/c.jpg").c_str(), at.c_str()); break;
      case A_FOLDER:
        make_folder(at);
        write_text(at + "/kept", "kept");
        break;
      }
      return true;
    });

    run_result r = run_rejpeg({program_path(dir)}, root, options);

    ASSERT_TRUE(planted_there) << "the run was never held at " << held_photo;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(changed_files(before, snapshot(dir)), std::vector<std::string>()) << "photos changed";
    std::vector<std::string> done = listed_names(r.out, true);
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
      bool reported_done = std::find(done.begin(), done.end(), name) != done.end();
      bool named = r.err.find(std::string("outfile/") + name) != std::string::npos;
      if (reported_done && !named) {
        EXPECT_EQ(copy_of(name), reference_copy(before.at(name), 75)) << name;
      }
    }
    struct stat there;
    ASSERT_EQ(lstat(at.c_str(), &there), 0);
    if (c.what == A_FOLDER) {
      EXPECT_TRUE(S_ISDIR(there.st_mode)) << "the folder replaced";
      EXPECT_EQ(read_file(at + "/kept"), bytes({'k', 'e', 'p', 't'}));
      EXPECT_NE(r.err.find("outfile/b.jpg"), std::string::npos) << "b.jpg's copy not named";
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, eol(START + written("a.jpg") + written("b.jpg") + written("c.jpg")));
      EXPECT_TRUE(S_ISREG(there.st_mode) && there.st_nlink == 1) << "b.jpg's copy not in place";
    }
  }
}

/* The photos at the root of one file system and outfile the root of
 * another: the same inode number on both (and under Wine the same volume
 * serial), which is no reason to stop; the copies are made. */
TEST_F(folder_test, roots_of_two_file_systems_are_two_folders)
{
  if (geteuid() != 0 || !shell("mount -t tmpfs none " + shell_quoted(dir)))
    GTEST_SKIP() << "mounting a tmpfs needs root";
  struct unmount_all {
    std::string photos;
    ~unmount_all()
    {
      shell("umount " + shell_quoted(photos + "/outfile"));
      shell("umount " + shell_quoted(photos));
    }
  } unmount{dir};
  make_folder(dir + "/outfile");
  ASSERT_TRUE(shell("mount -t tmpfs none " + shell_quoted(dir + "/outfile")));
  bytes photo = make_jpeg(fixture_options());
  put("a.jpg", photo);

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, eol(START + written("a.jpg")));
  EXPECT_EQ(copy_of("a.jpg"), reference_copy(photo, 75));
}

/* outfile swapped for a link to the photo folder as the run starts,
 * between any look at it by its path and its opening (held there by a
 * tracer): the folder the copies would go to is the one examined, so the
 * run stops before its first copy, and a photo that is a link, which no
 * name check of a copy can tell from a copy's name, stays a link. */
TEST_F(folder_test, an_outfile_swapped_for_the_photos_as_the_run_starts_gets_no_photo)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Windows program holds outfile where nobody may move it";
  if (!shell("command -v strace"))
    GTEST_SKIP() << missing_tool("strace");
  std::string store = root + "/store", outfile = dir + "/outfile";
  make_folder(store);
  make_folder(outfile);
  fixture_options o;
  write_file(store + "/a.jpg", make_jpeg(o));
  ASSERT_EQ(symlink((store + "/a.jpg").c_str(), (dir + "/a.jpg").c_str()), 0);
  o.width += 8;
  put_jpeg("b.jpg", o);
  std::map<std::string, bytes> before = snapshot(dir), stored = snapshot(store);

  run_options options;
  /* The program's opening of outfile is held (for a minute at most) until
   * the tracer goes; the swap comes while it is held there. */
  options.command =
      traced_command({"strace", "-D", "-qq", "-o", "/dev/null", "-P", outfile + "/", "-e",
                      "trace=openat", "-e", "inject=openat:delay_enter=60000000:when=1"});
  options.timeout_seconds = 120;
  bool swapped = false;
  options.while_running = [&](pid_t pid) {
    if (!wait_until(pid, [&] { return opening_of(pid, outfile + "/"); }))
      return;
    swapped = rename(outfile.c_str(), (root + "/outfile-before").c_str()) == 0 &&
              symlink(dir.c_str(), outfile.c_str()) == 0;
    end_tracer(pid);
  };
  run_result r = run_rejpeg({program_path(dir)}, root, options);

  ASSERT_TRUE(swapped) << "the run was never seen opening " << outfile << "/: status " << r.status
                       << ", signal " << r.signal;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  /* strace says how it took the path, in the same stream. */
  std::string err;
  for (const std::string &line : text_lines(r.err))
    if (line.compare(0, 23, "strace: Requested path ") != 0)
      err += line + "\n";
  EXPECT_EQ(err, lines({composed(dir, "outfile") + " is the photo folder itself"}));
  EXPECT_EQ(changed_files(before, snapshot(dir)), std::vector<std::string>()) << "photos replaced";
  EXPECT_EQ(changed_files(stored, snapshot(store)), std::vector<std::string>())
      << "photos replaced";
  struct stat a;
  EXPECT_TRUE(lstat((dir + "/a.jpg").c_str(), &a) == 0 && S_ISLNK(a.st_mode)) << "a.jpg replaced";
}

/* An outfile that someone turns into a link to the photo folder while a
 * run over earlier copies goes on: the copies still go into the folder the
 * run began with, and no photo is ever replaced. */
TEST_F(folder_test, an_outfile_turned_into_a_link_to_the_photos_midway_gets_no_photo)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Windows program names its copies by their paths";
  if (system("strace -D -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing or cannot trace here (scripts/install-deps installs it)";
  bytes photo = put_tiny_photos(dir, 1500);
  std::map<std::string, bytes> before = snapshot(dir);
  ASSERT_EQ(run_rejpeg({program_path(dir)}, root).status, 1);
  /* The first run's copies stay: over an earlier copy a new one is moved
   * at its name, the move a path would send onto the photo. */

  /* The change comes as the run, stopped there, has opened a photo a third
   * of the way. */
  std::string outfile = dir + "/outfile", moved = root + "/moved-outfile";
  std::string held_photo = dir + "/" + tiny_name(500);
  bool changed = false;
  run_options options = changed_at_opening(held_photo, &changed, [&]() {
    return rename(outfile.c_str(), moved.c_str()) == 0 && symlink(".", outfile.c_str()) == 0;
  });
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  ASSERT_TRUE(changed) << "the run was never held at " << held_photo << ": status " << r.status;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> done = listed_names(r.out, true);
  EXPECT_EQ(changed_files(before, snapshot(dir)), std::vector<std::string>()) << "photos replaced";
  /* What was reported done went where the run began, or was named. */
  for (const std::string &name : done) {
    bool there = path_exists(moved + "/" + name);
    bool named = r.err.find(name) != std::string::npos;
    EXPECT_TRUE(there || named) << name;
    if (there) {
      EXPECT_EQ(read_file(moved + "/" + name), reference_copy(photo, 75)) << name;
    }
  }
}

/* The Windows program names its copies by their paths, so it holds
 * outfile for the whole run where nobody may move it: a Windows program's
 * move of it is refused while the run goes on (a Linux rename under Wine
 * passes by Windows' sharing, as it would by a Windows machine's).  The
 * run then ends with every copy in place and every photo as it was. */
TEST_F(folder_test, outfile_cannot_be_moved_away_while_the_windows_program_runs)
{
  if (!testing_windows_build())
    GTEST_SKIP() << "the Linux program makes its names in the folder it opened at the start";
  const int photos = 600;
  bytes photo = put_tiny_photos(dir, photos);
  std::map<std::string, bytes> before = snapshot(dir);
  double seconds = seconds_of_a_run(dir, root);

  /* Wine's own move, with the run's settings: its cmd's move, in the same
   * prefix, so that the same server keeps the sharing. */
  std::vector<std::string> move = tested_command();
  move.back() = "cmd";
  for (const std::string &word : {std::string("/c"), std::string("move"),
                                  program_path(dir + "/outfile"), program_path(root + "/moved")})
    move.push_back(word);
  std::string line;
  for (const std::string &word : move)
    line += shell_quoted(word) + " ";
  line += ">/dev/null 2>&1";
  int move_status = -1;
  bool ran_alongside = false;
  run_options options;
  options.kill_after = seconds / 3;
  size_t copies_before_move = 0;
  options.at_kill_after = [&]() {
    copies_before_move = list_folder(dir + "/outfile").size();
    move_status = system(line.c_str());
    ran_alongside = true;
  };
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  ASSERT_TRUE(ran_alongside);
  if (move_status == 0 && copies_before_move >= (size_t)photos)
    GTEST_SKIP() << "the run had ended before the move (a machine far slower than the first run)";
  EXPECT_NE(move_status, 0) << "outfile was moved while the run went on";
  EXPECT_FALSE(path_exists(root + "/moved"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listed_names(r.out, true).size(), (size_t)photos) << "a copy not reported done";
  EXPECT_EQ(changed_files(before, snapshot(dir)), std::vector<std::string>()) << "photos changed";
  bytes copy = reference_copy(photo, 75);
  for (int i = 0; i < photos; i++) {
    std::string path = dir + "/outfile/" + tiny_name(i);
    EXPECT_TRUE(path_exists(path) && read_file(path) == copy) << tiny_name(i);
  }
}

/* Photos whose names differ only in letter case, each a picture of its
 * own.  Natively each gets its own copy.  Where the output folder does not
 * tell case apart (the Windows program), the first of them takes the name
 * and each other gets a message and no copy, never the first one's place;
 * the walk goes on. */
TEST_F(folder_test, names_that_differ_only_in_case_never_take_each_others_copy)
{
  /* In the order of the walk: by the name upper-cased, ties by the bytes. */
  std::vector<std::string> names = {"A.jpg", "a.jpg", "b.jpg", "x.JPG", "x.Jpg", "x.jpg"};
  std::map<std::string, bytes> sources;
  fixture_options o;
  for (const std::string &name : names) {
    o.width += 8; /* each its own picture, so a copy shows whose it is */
    put_jpeg(name, o);
    sources[name] = read_file(dir + "/" + name);
  }
  std::vector<std::string> first_of_each = {"A.jpg", "b.jpg", "x.JPG"};
  bool folds_case = testing_windows_build();

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  std::string want_out = CREATED + START;
  std::vector<std::string> want_err;
  for (const std::string &name : names) {
    bool copied = !folds_case || std::count(first_of_each.begin(), first_of_each.end(), name);
    want_out += copied ? written(name) : skipped(name);
    if (!copied)
      want_err.push_back("can't open " + composed(dir, "outfile" + separator() + name));
  }
  EXPECT_EQ(r.out, eol(want_out));
  EXPECT_EQ(r.err, want_err.empty() ? "" : lines(want_err));
  EXPECT_EQ(list_folder(dir + "/outfile"), folds_case ? first_of_each : names);
  for (const std::string &name : list_folder(dir + "/outfile"))
    EXPECT_EQ(copy_of(name), reference_copy(sources.at(name), 75)) << name;
}

/* What outfile holds: each entry's name with the photo whose copy it is,
 * its bytes when it is the copy of none, or its kind when it is no regular
 * file (a link is told from what it leads to). */
std::map<std::string, std::string> outfile_state(const std::string &outfile,
                                                 const std::map<std::string, bytes> &photos)
{
  std::map<std::string, std::string> state;
  for (const std::string &name : list_folder(outfile)) {
    std::string path = outfile + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
      continue;
    if (!S_ISREG(st.st_mode)) {
      state[name] = S_ISLNK(st.st_mode) ? "<link>" : S_ISDIR(st.st_mode) ? "<folder>" : "<fifo>";
      continue;
    }
    bytes data = read_file(path);
    state[name] = std::string(data.begin(), data.end());
    for (const auto &photo : photos)
      if (data == reference_copy(photo.second, 75))
        state[name] = "copy of " + photo.first;
  }
  return state;
}

/* What stands at a copy's final name or at its temporary name, and names
 * the output folder or the system may take for another's, get one answer
 * on both builds: a link or another name of the photo at the final name is
 * replaced and the photo stays; a temporary name taken by what no run
 * makes is passed over; where the output folder does not tell case apart
 * (the Windows program), a name held by another photo's copy costs that
 * photo alone its copy, and a name the system would rewrite (a trailing
 * space or dot, a device's name) is no photo it can open.  Each case is
 * run with the build under test; with the Windows program, the native one
 * runs it too where both must leave the same copies, and the copies are
 * compared. */
TEST_F(folder_test, what_stands_at_a_copys_names_gets_one_answer_on_every_build)
{
  bool windows = testing_windows_build();
  struct name_case {
    std::string title;
    std::vector<std::string> photos; /* in the order of the walk */
    std::function<void(const std::string &outfile)> plant;
    /* The answer where outfile tells case apart (natively) and where it
     * does not (the Windows program), when that differs: the photos that
     * get "can't open" for their copy, and the walk goes on; those the
     * Windows program cannot open; the one the run ends at; what outfile
     * holds (a copy's name and its photo's, or a foreign entry's kind). */
    std::vector<std::string> refused, windows_refused, windows_unopened;
    std::string ends_at;
    std::map<std::string, std::string> holds, windows_holds;
    std::vector<std::string> native_unlisted = {}; /* the Linux listing's *.jpg
                                                 matches no such name */
    std::string windows_ends_at = {};              /* no move replaces a link to a folder */
  };
  const std::string abc_a = "a.jpg", abc_b = "b.jpg", abc_c = "c.jpg";
  std::vector<std::string> abc = {abc_a, abc_b, abc_c};
  std::map<std::string, std::string> abc_copies = {
      {"a.jpg", "a.jpg"}, {"b.jpg", "b.jpg"}, {"c.jpg", "c.jpg"}};
  auto with = [](std::map<std::string, std::string> holds, const std::string &name,
                 const std::string &what) {
    holds[name] = what;
    return holds;
  };
  std::string folder = dir; /* the plants' own paths, whichever run */
  std::vector<name_case> cases = {
      {"a link to the photo at its copy's name",
       abc,
       [](const std::string &o) { ASSERT_EQ(symlink("../a.jpg", (o + "/a.jpg").c_str()), 0); },
       {},
       {},
       {},
       "",
       abc_copies,
       {}},
      {"another name of the photo at its copy's name",
       abc,
       [&](const std::string &o) {
         ASSERT_EQ(link((o + "/../a.jpg").c_str(), (o + "/a.jpg").c_str()), 0);
       },
       {},
       {},
       {},
       "",
       abc_copies,
       {}},
      {"a FIFO at a temporary name",
       abc,
       [](const std::string &o) { ASSERT_EQ(mkfifo((o + "/b.rj~").c_str(), 0644), 0); },
       {},
       {},
       {},
       "",
       with(abc_copies, "b.rj~", "<fifo>"),
       {}},
      {"a FIFO at a temporary name, over an earlier copy",
       abc,
       [](const std::string &o) {
         ASSERT_EQ(mkfifo((o + "/b.rj~").c_str(), 0644), 0);
         write_file(o + "/b.jpg", bytes{'o', 'l', 'd'});
       },
       {},
       {},
       {},
       "",
       with(abc_copies, "b.rj~", "<fifo>"),
       {}},
      {"a folder at a temporary name, over an earlier copy",
       abc,
       [](const std::string &o) {
         make_folder(o + "/b.rj~");
         write_file(o + "/b.jpg", bytes{'o', 'l', 'd'});
       },
       {},
       {},
       {},
       "",
       with(abc_copies, "b.rj~", "<folder>"),
       {}},
      {"folders at every temporary name, over an earlier copy",
       abc,
       [](const std::string &o) {
         make_folder(o + "/b.rj~");
         for (char n = '1'; n <= '9'; n++)
           make_folder(o + "/b~" + std::string(1, n) + ".rj~");
         write_file(o + "/b.jpg", bytes{'o', 'l', 'd'});
       },
       {"b.jpg"},
       {"b.jpg"},
       {},
       "",
       {{"a.jpg", "a.jpg"},
        {"b.jpg", "old"},
        {"c.jpg", "c.jpg"},
        {"b.rj~", "<folder>"},
        {"b~1.rj~", "<folder>"},
        {"b~2.rj~", "<folder>"},
        {"b~3.rj~", "<folder>"},
        {"b~4.rj~", "<folder>"},
        {"b~5.rj~", "<folder>"},
        {"b~6.rj~", "<folder>"},
        {"b~7.rj~", "<folder>"},
        {"b~8.rj~", "<folder>"},
        {"b~9.rj~", "<folder>"}},
       {}},
      {"a folder at a final name",
       abc,
       [](const std::string &o) { make_folder(o + "/b.jpg"); },
       {},
       {},
       {},
       "b.jpg",
       {{"a.jpg", "a.jpg"}, {"b.jpg", "<folder>"}},
       {}},
      {"A.jpg and a.jpg, outfile holding a.jpg's copy alone",
       {"A.jpg", "a.jpg"},
       [&](const std::string &o) {
         write_file(o + "/a.jpg", reference_copy(read_file(folder + "/a.jpg"), 75));
       },
       {},
       {"A.jpg"},
       {},
       "",
       {{"A.jpg", "A.jpg"}, {"a.jpg", "a.jpg"}},
       {{"a.jpg", "a.jpg"}}},
      {"A.jpg and a.jpg, outfile empty",
       {"A.jpg", "a.jpg"},
       [](const std::string &) {},
       {},
       {"a.jpg"},
       {},
       "",
       {{"A.jpg", "A.jpg"}, {"a.jpg", "a.jpg"}},
       {{"A.jpg", "A.jpg"}}},
      {"a renamed photo: A.jpg, outfile holding a.jpg's earlier copy",
       {"A.jpg"},
       [](const std::string &o) {
         write_file(o + "/a.jpg", bytes{'o', 'l', 'd'});
       },
       {},
       {},
       {},
       "",
       {{"A.jpg", "A.jpg"}, {"a.jpg", "old"}},
       {{"a.jpg", "A.jpg"}}},
      {"a link to a folder at a copy's name",
       abc,
       [](const std::string &o) {
         make_folder(o + "/../../elsewhere");
         ASSERT_EQ(symlink("../../elsewhere", (o + "/b.jpg").c_str()), 0);
       },
       {},
       {},
       {},
       "",
       abc_copies,
       {{"a.jpg", "a.jpg"}, {"b.jpg", "<link>"}},
       {},
       "b.jpg"},
      {"names Windows rewrites: a trailing space or dot, a device's",
       {"a.jpg", "a.jpg ", "b.jpg", "b.jpg.", "nul.jpg"},
       [](const std::string &) {},
       {},
       {},
       {"a.jpg ", "b.jpg.", "nul.jpg"},
       "",
       {{"a.jpg", "a.jpg"}, {"b.jpg", "b.jpg"}, {"nul.jpg", "nul.jpg"}},
       {{"a.jpg", "a.jpg"}, {"b.jpg", "b.jpg"}},
       {"a.jpg ", "b.jpg."}},
      /* A disk a Linux machine wrote: Wine lists the name as it is, and
       * the path made from it leads to the folder above, its copy's to
       * the photo folder itself. */
      {"a name holding a separator: ..\\x.jpg, beside x.jpg and an x.jpg above",
       {"..\\x.jpg", "x.jpg"},
       [](const std::string &o) {
         fixture_options above;
         above.width = 300;
         write_file(o + "/../../x.jpg", make_jpeg(above));
       },
       {},
       {},
       {"..\\x.jpg"},
       "",
       {{"..\\x.jpg", "..\\x.jpg"}, {"x.jpg", "x.jpg"}},
       {{"x.jpg", "x.jpg"}}},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.title);
    std::map<std::string, bytes> photos;
    /* Sets the case up afresh: each photo its own picture, so that a copy
     * shows whose it is. */
    auto set_up = [&]() {
      remove_tree(root + "/elsewhere");
      remove_tree(dir);
      make_folder(dir);
      fixture_options o;
      for (const std::string &name : c.photos) {
        o.width += 8;
        put_jpeg(name, o);
        photos[name] = read_file(dir + "/" + name);
      }
      make_folder(dir + "/outfile");
      c.plant(dir + "/outfile");
    };
    set_up();
    if (HasFatalFailure())
      return;

    run_result r = run_rejpeg({program_path(dir)}, root);

    const std::vector<std::string> &refused = windows ? c.windows_refused : c.refused;
    std::string want_out = START;
    std::vector<std::string> want_err;
    for (const std::string &name : c.photos) {
      if (!windows && std::count(c.native_unlisted.begin(), c.native_unlisted.end(), name) > 0)
        continue;
      std::string copy = composed(dir, "outfile" + separator() + name);
      if (name == (windows && !c.windows_ends_at.empty() ? c.windows_ends_at : c.ends_at)) {
        want_out += name + "\t\t";
        want_err.push_back("can't open " + copy);
        break;
      }
      bool unopened =
          windows && std::count(c.windows_unopened.begin(), c.windows_unopened.end(), name) > 0;
      bool no_copy = unopened || std::count(refused.begin(), refused.end(), name) > 0;
      want_out += no_copy ? skipped(name) : written(name);
      if (no_copy)
        want_err.push_back("can't open " + (unopened ? composed(dir, name) : copy));
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(want_out));
    EXPECT_EQ(r.err, want_err.empty() ? "" : lines(want_err));
    EXPECT_EQ(snapshot(dir), photos) << "a photo was changed";
    const std::map<std::string, std::string> &holds =
        windows && !c.windows_holds.empty() ? c.windows_holds : c.holds;
    std::map<std::string, std::string> want_state;
    for (const auto &entry : holds)
      want_state[entry.first] =
          photos.count(entry.second) ? "copy of " + entry.second : entry.second;
    std::map<std::string, std::string> state = outfile_state(dir + "/outfile", photos);
    EXPECT_EQ(state, want_state);

    /* Where both builds must answer alike, the native program leaves the
     * same copies. */
    if (windows && c.windows_refused == c.refused && c.windows_unopened.empty() &&
        c.windows_holds.empty() && c.windows_ends_at.empty() && c.native_unlisted.empty()) {
      set_up();
      run_options native;
      native.command = native_command();
      EXPECT_EQ(run_rejpeg({dir}, root, native).status, 1);
      EXPECT_EQ(outfile_state(dir + "/outfile", photos), state) << "the builds' copies differ";
    }
  }
}

/* A run of the build under test under strace, tracing one system call:
 * how many times it was made, or -1 when strace cannot trace here. */
int count_calls(const std::string &call, const std::string &folder, const std::string &cwd)
{
  std::string trace = cwd + "/" + call + ".trace";
  run_options options;
  options.command = traced_command({"strace", "-f", "-qq", "-o", trace, "-e", "trace=" + call});
  run_result r = run_rejpeg({folder}, cwd, options);
  if (r.status != 1 || !path_exists(trace))
    return -1;
  bytes text = read_file(trace);
  int calls = 0;
  for (const std::string &line : text_lines(std::string(text.begin(), text.end())))
    if (line.find(call + "(") != std::string::npos)
      calls++;
  return calls;
}

/* Hundreds of links planted at temporary names, met by the sweep at the
 * end of a run, while another process holds the output folder's lock: the
 * run tries the lock for a moment in all (about fifty tries), not a moment
 * for each link, and leaves the links and what they lead to alone. */
TEST_F(folder_test, a_held_folder_lock_costs_one_moment_however_many_links_wait)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the folder lock is the Linux program's own";
  if (system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << missing_tool("strace") << ": it counts the tries of the lock";
  const int links = 300;
  put_jpeg("a.jpg");
  make_folder(dir + "/outfile");
  std::string target = put_outside_file();
  for (int i = 0; i < links; i++) {
    std::string name = dir + "/outfile/l" + std::to_string(i) + TEMPORARY_SUFFIX;
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  }
  int held = open((dir + "/outfile").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  int tries = count_calls("flock", dir, root);
  close(held);
  if (tries < 0)
    GTEST_SKIP() << "strace cannot trace the program here";
  EXPECT_GE(tries, links) << "the sweep did not try the lock for each link";
  EXPECT_LE(tries, links + 60) << "the run waited on the lock for more than one moment";
  EXPECT_EQ(list_folder(dir + "/outfile").size(), (size_t)links + 1);
  EXPECT_EQ(copy_of("a.jpg"), reference_copy(read_file(dir + "/a.jpg"), 75));
  EXPECT_EQ(read_file(target), OUTSIDE_FILE_CONTENT);
}

/* No descriptor left for the listing: the system's "too many open files",
 * Windows' code 4. */
TEST_F(folder_test, a_search_without_a_descriptor_left_prints_error_4)
{
  if (testing_windows_build())
    GTEST_SKIP() << "Wine's own descriptors do not follow the limit of the process";
  if (testing_sanitized_build())
    GTEST_SKIP() << "the sanitizers' run-time needs descriptors of its own";
  put_jpeg("a.jpg");
  /* Room for standard input, output and error and the output folder's
   * descriptor, none for the listing's; whatever the tests hold is closed
   * first. */
  run_options options;
  options.command = {"sh", "-c",
                     "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n 4 && exec \"$@\"", "sh"};
  for (const std::string &word : tested_command())
    options.command.push_back(word);
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(CREATED + search_error(4)));
  EXPECT_EQ(r.err, "");
}

} // namespace
