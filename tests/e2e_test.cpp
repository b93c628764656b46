/*
 * e2e_test.cpp: runs the real program on real folders and compares what it
 * writes, byte for byte: standard output, the messages on standard error,
 * the exit status, the copies in outfile, and the sources afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "folder_test.h"

namespace {

/* One folder with every kind of entry the walk meets. */
TEST_F(folder_test, mixed_folder_copies_what_decodes_and_reports_the_rest)
{
  std::vector<fixture_entry> entries = mixed_fixtures();
  std::string want_out = CREATED + START;
  std::vector<std::string> want_err;
  write_fixtures(entries, dir);
  for (const fixture_entry &e : entries) {
    if (e.type == FOLDER) {
      want_out += "\n";
      continue;
    }
    if (e.type == DANGLING_LINK)
      continue;
    want_out += e.copied ? written(e.name) : skipped(e.name);
    for (const std::string &m : e.messages)
      want_err.push_back(with_path(m, composed(dir, e.name)));
  }
  std::map<std::string, bytes> before = snapshot(dir);

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(want_out));
  EXPECT_EQ(r.err, lines(want_err));
  EXPECT_EQ(snapshot(dir), before);
  std::vector<std::string> want_copies;
  for (const fixture_entry &e : entries) {
    if (!e.copied)
      continue;
    want_copies.push_back(e.name);
    expect_good_copy(e.content, copy_of(e.name), e.kind, e.name);
  }
  std::sort(want_copies.begin(), want_copies.end());
  EXPECT_EQ(list_folder(dir + "/outfile"), want_copies);
}

/* Standard output and standard error in one file (rejpeg F > log 2>&1):
 * each message stands where a terminal shows it, after its entry's name
 * and two tabs, before the done mark or the end of the line. */
TEST_F(folder_test, one_file_for_both_streams_holds_each_message_after_its_name)
{
  struct merged_case {
    std::string title;
    std::function<std::string()> prepare; /* fills dir; returns what the one file holds */
  };
  std::vector<merged_case> cases = {
      {"the mixed folder: the library's messages and warnings, the walk's own",
       [this] {
         std::vector<fixture_entry> entries = mixed_fixtures();
         write_fixtures(entries, dir);
         std::string want = CREATED + START;
         for (const fixture_entry &e : entries) {
           if (e.type == DANGLING_LINK)
             continue;
           if (e.type == REGULAR_FILE) {
             want += e.name + "\t\t";
             for (const std::string &m : e.messages)
               want += with_path(m, composed(dir, e.name)) + "\n";
             if (e.copied)
               want += DONE;
           }
           want += "\n";
         }
         return want;
       }},
      {"a copy that cannot be written ends the run after its name",
       [this] {
         put_jpeg("a.jpg");
         put_jpeg("b.jpg");
         write_text(dir + "/outfile", "not a folder");
         return START + "a.jpg\t\tcan't open " + composed(dir, "outfile" + separator() + "a.jpg") +
                "\n";
       }},
  };
  run_options both;
  both.one_file_for_both = true;
  for (const merged_case &c : cases) {
    SCOPED_TRACE(c.title);
    remove_tree(dir);
    make_folder(dir);
    std::string want = c.prepare();
    run_result r = run_rejpeg({program_path(dir)}, root, both);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(want));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(folder_test, second_run_writes_every_copy_again_without_the_created_text)
{
  put_jpeg("a.jpg", colour(2, 2));
  put_jpeg("b.jpg", colour(1, 1));
  run_result first = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(first.out, eol(CREATED + START + written("a.jpg") + written("b.jpg")));
  write_text(dir + "/outfile/a.jpg", "an older copy, longer than nothing at all");

  run_result second = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, eol(START + written("a.jpg") + written("b.jpg")));
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(copy_of("a.jpg"), reference_copy(read_file(dir + "/a.jpg"), 75));
}

/* Which folder the arguments choose, and how paths are composed from it. */
TEST_F(folder_test, arguments_choose_the_folder)
{
  struct argument_case {
    std::string title;
    std::vector<std::string> args;
    std::string cwd;
    std::string named_path; /* of b.jpg, as the message names it */
  };
  fixture_options two;
  two.kind = TWO_COMPONENTS;
  put_jpeg("a.jpg");
  put_jpeg("b.jpg", two);
  std::string sep = separator();
  std::vector<argument_case> cases = {
      {"no argument: the current directory", {}, dir, composed(dir, "b.jpg")},
      {"two arguments count as none", {"one", "two"}, dir, composed(dir, "b.jpg")},
      {"a relative folder", {"photos"}, root, "photos" + sep + "b.jpg"},
      {"a trailing separator is kept",
       {program_path(dir) + sep},
       "/",
       composed(dir, sep + "b.jpg")},
  };
  for (const argument_case &c : cases) {
    SCOPED_TRACE(c.title);
    remove_tree(dir + "/outfile");
    run_result r = run_rejpeg(c.args, c.cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(CREATED + START + written("a.jpg") + skipped("b.jpg")));
    EXPECT_EQ(r.err, lines({"can't recompress " + c.named_path + ": 2 colour components"}));
    EXPECT_EQ(list_folder(dir + "/outfile"), std::vector<std::string>{"a.jpg"});
  }
}

TEST_F(folder_test, a_search_that_cannot_start_prints_the_error_code)
{
  struct search_case {
    std::string title;
    std::string folder;
    std::string out;
    bool outfile_made;
  };
  put("plain-file", {'x'});
  make_folder(dir + "/empty");
  put("empty/a.jpeg", make_jpeg(fixture_options()));
  std::vector<search_case> cases = {
      {"no matching entry", dir + "/empty", CREATED + search_error(2), true},
      {"no such folder", dir + "/missing", search_error(3), false},
      {"a file, not a folder", dir + "/plain-file", search_error(testing_windows_build() ? 123 : 3),
       false},
      /* rejpeg "$DIR" with DIR unset: no folder, and nothing at the root
       * (/outfile, Z:\outfile under Wine). */
      {"an empty folder name", "", search_error(3), false},
  };
  for (const search_case &c : cases) {
    SCOPED_TRACE(c.title);
    std::string outfile = c.folder + "/outfile";
    ASSERT_FALSE(path_exists(outfile)) << outfile << " was there before the run";
    run_result r = run_rejpeg({program_path(c.folder)}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(path_exists(outfile), c.outfile_made);
    if (c.folder.empty())
      rmdir(outfile.c_str()); /* an /outfile the run made, left empty */
  }
}

/* The runtime must not expand wildcards: "*.jpg" is the folder's name. */
TEST_F(folder_test, a_wildcard_argument_reaches_the_program_unchanged)
{
  put_jpeg("a.jpg");
  put_jpeg("b.jpg");
  run_result r = run_rejpeg({"*.jpg"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(search_error(testing_windows_build() ? 123 : 3)));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(path_exists(dir + "/outfile"));
}

/* An argument that asks for help or the version and names no folder
 * gets the missing folder's error, as any other, and one line on standard
 * error that answers it; a folder of that name is worked on, and says
 * nothing more. */
TEST_F(folder_test, a_question_for_help_or_the_version_is_answered_beside_the_error)
{
  const bool windows = testing_windows_build();
  const std::string usage = windows
                                ? "usage: rejpeg [FOLDER] (more in README.txt, beside rejpeg.exe)"
                                : "usage: rejpeg [FOLDER] (more in man rejpeg)";
  const std::string version = std::string("rejpeg ") + REJPEG_VERSION_TEXT;
  const std::string file_error = search_error(windows ? 123 : 3);
  struct question_case {
    std::string argument;
    std::string cwd; /* the folder run in, below dir: "" for dir itself */
    std::string out;
    std::string err;
  };
  std::vector<question_case> cases = {
      {"--help", "", search_error(3), lines({usage})},
      {"-h", "", search_error(3), lines({usage})},
      {"--version", "", search_error(3), lines({version})},
      {"-V", "", search_error(3), lines({version})},
      /* Windows' own way to ask, a name it refuses; on Linux a folder
       * like any other. */
      {"/?", "", windows ? search_error(123) : search_error(3), windows ? lines({usage}) : ""},
      /* Asked in no way the program knows. */
      {"--HELP", "", search_error(3), ""},
      {"-v", "", search_error(3), ""},
      {"help", "", search_error(3), ""},
      /* A file of that name is no folder either. */
      {"-h", "plain", file_error, lines({usage})},
      {"--version", "plain", file_error, lines({version})},
  };
  make_folder(dir + "/plain");
  write_text(dir + "/plain/-h", "not a folder");
  write_text(dir + "/plain/--version", "not a folder");
  for (const question_case &c : cases) {
    SCOPED_TRACE(c.argument + " in " + (c.cwd.empty() ? "." : c.cwd));
    run_result r = run_rejpeg({c.argument}, c.cwd.empty() ? dir : dir + "/" + c.cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(c.out));
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(list_folder(dir), std::vector<std::string>{"plain"});
  EXPECT_EQ(list_folder(dir + "/plain"), (std::vector<std::string>{"--version", "-h"}));

  /* Folders of those names: worked on, the empty one with its error 2. */
  make_folder(dir + "/--help");
  put_jpeg("--help/a.jpg");
  make_folder(dir + "/-V");
  run_result help = run_rejpeg({"--help"}, dir);
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.out, eol(CREATED + START + written("a.jpg")));
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(list_folder(dir + "/--help/outfile"), std::vector<std::string>{"a.jpg"});
  run_result empty = run_rejpeg({"-V"}, dir);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, eol(CREATED + search_error(2)));
  EXPECT_EQ(empty.err, "");
}

TEST_F(folder_test, an_output_folder_that_is_a_file_ends_the_run_at_the_first_copy)
{
  put_jpeg("a.jpg");
  put_jpeg("b.jpg");
  write_text(dir + "/outfile", "not a folder");
  run_result r = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(START + "a.jpg\t\t"));
  EXPECT_EQ(r.err, lines({"can't open " + composed(dir, "outfile" + separator() + "a.jpg")}));
  EXPECT_EQ(read_file(dir + "/outfile"),
            bytes({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'l', 'd', 'e', 'r'}));
}

/* A full disk while a copy is written: the run ends, the incomplete copy
 * is removed, earlier copies stay whole.  The file-size limit is met with
 * the dispositions a shell gives (SIGXFSZ not ignored). */
TEST_F(folder_test, a_copy_that_cannot_be_written_is_removed_and_earlier_copies_stay)
{
  put_jpeg("a.jpg");
  fixture_options big;
  big.width = 640;
  big.height = 480;
  put_jpeg("b.jpg", big);
  put_jpeg("c.jpg");
  make_folder(dir + "/outfile");
  bytes earlier = reference_copy(read_file(dir + "/a.jpg"), 50);
  write_file(dir + "/outfile/b.jpg", earlier);
  std::map<std::string, bytes> before = snapshot(dir);
  run_options options;
  options.file_size_limit = 16384;

  run_result r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(START + written("a.jpg") + "b.jpg\t\t"));
  EXPECT_EQ(r.err, lines({"Output file write error --- out of disk space?"}));
  EXPECT_EQ(list_folder(dir + "/outfile"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  expect_good_copy(read_file(dir + "/a.jpg"), copy_of("a.jpg"), COLOUR, "a.jpg");
  EXPECT_EQ(copy_of("b.jpg"), earlier);
  EXPECT_EQ(snapshot(dir), before);
}

/* A symbolic link at a copy's name is replaced by the copy; what it leads
 * to is never written. */
TEST_F(folder_test, a_link_at_a_copys_name_is_replaced_and_its_target_stays)
{
  struct link_case {
    std::string name;
    std::string target;
  };
  std::vector<link_case> cases = {
      {"a.jpg", root + "/precious.txt"}, /* a file outside the output folder */
      {"b.jpg", root + "/nowhere.jpg"},  /* nothing */
  };
  if (!testing_windows_build()) /* Wine cannot replace a link to a device */
    cases.push_back({"c.jpg", "/dev/full"});
  put_outside_file();
  make_folder(dir + "/outfile");
  for (const link_case &c : cases) {
    put_jpeg(c.name);
    ASSERT_EQ(symlink(c.target.c_str(), (dir + "/outfile/" + c.name).c_str()), 0);
  }
  run_result r = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names;
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st;
    ASSERT_EQ(lstat((dir + "/outfile/" + c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(copy_of(c.name), reference_copy(read_file(dir + "/" + c.name), 75));
    names.push_back(c.name);
  }
  EXPECT_EQ(list_folder(dir + "/outfile"), names);
  EXPECT_EQ(read_file(root + "/precious.txt"), OUTSIDE_FILE_CONTENT);
  EXPECT_FALSE(path_exists(root + "/nowhere.jpg"));
}

/* Paths have room for 259 bytes.  Lengths are counted as the program
 * sees the path (on Windows with its drive). */
TEST_F(folder_test, paths_longer_than_259_bytes_are_refused_without_writing_past_them)
{
  size_t drive = program_path(root).size() - root.size();
  /* 245 + "/outfile/" + ".jpg", "a.jpg", "ab.jpg": 258 and 259 bytes fit,
   * 260 does not.  The Windows program probes outfile on every run (Wine's
   * numbers cannot tell folders apart), with a name of up to 11 bytes,
   * which a photo folder of 245 bytes leaves no room for: there the
   * folder is 6 bytes shorter and the names as much longer. */
  size_t shorter = testing_windows_build() ? 6 : 0;
  std::vector<std::string> names = {".jpg", "a.jpg", "ab.jpg"};
  if (testing_windows_build())
    names = {"abcdef.jpg", "abcdefg.jpg", "abcdefgh.jpg"};
  std::string fits = make_folder_of_length(root, 245 - drive - shorter);
  for (const std::string &name : names)
    write_file(fits + "/" + name, make_jpeg(fixture_options()));
  run_result r = run_rejpeg({program_path(fits)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            eol(CREATED + START + written(names[0]) + written(names[1]) + skipped(names[2])));
  EXPECT_EQ(r.err, lines({"path too long (over 259 bytes): " +
                          composed(fits, "outfile" + separator() + names[2])}));
  EXPECT_EQ(list_folder(fits + "/outfile"), (std::vector<std::string>{names[0], names[1]}));

  /* Where the Windows program's probe does not fit, it cannot tell whether
   * outfile is the photo folder, and stops before its first copy. */
  if (testing_windows_build()) {
    std::string no_probe = make_folder_of_length(root, 245 - drive);
    write_file(no_probe + "/a.jpg", make_jpeg(fixture_options()));
    r = run_rejpeg({program_path(no_probe)}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, eol(CREATED));
    EXPECT_EQ(r.err, lines({composed(no_probe, "outfile") +
                            " may be the photo folder itself: the path of a probe file in it is "
                            "too long"}));
    EXPECT_EQ(list_folder(no_probe + "/outfile"), std::vector<std::string>());
  }

  /* 251 + "/outfile/" is 260: nothing is created. */
  std::string too_long = make_folder_of_length(root + "/" + list_folder(root)[0], 251 - drive);
  write_file(too_long + "/a.jpg", make_jpeg(fixture_options()));
  r = run_rejpeg({program_path(too_long)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, lines({"folder path too long: " + program_path(too_long)}));
  EXPECT_FALSE(path_exists(too_long + "/outfile"));

  /* A current directory over 259 bytes cannot be fetched.  (Wine does not
   * start a program there at all: it falls back to its Windows folder.) */
  if (testing_windows_build())
    return;
  std::string deep = make_folder_of_length(too_long, 300);
  write_file(deep + "/a.jpg", make_jpeg(fixture_options()));
  r = run_rejpeg({}, deep);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, lines({"current directory too long (over 259 bytes)"}));
  EXPECT_FALSE(path_exists(deep + "/outfile"));
}

/* A pixel buffer that cannot be had is a file that does not decode.  On
 * the 32-bit build the size passes 4 GiB; the 64-bit one runs with its
 * address space limited to 1 GiB. */
TEST_F(folder_test, a_picture_too_large_for_memory_is_skipped)
{
  /* Small pictures whose frame headers claim 65500 x 65500 pixels, and
   * 33000 x 33000, whose buffer size overflows 32 bits. */
  struct claimed_size {
    std::string name;
    int side;
  };
  for (claimed_size c : {claimed_size{"a.jpg", 65500}, claimed_size{"b.jpg", 33000}}) {
    bytes huge = make_jpeg(colour(2, 2));
    for (const segment &s : read_markers(huge)) {
      if (s.marker == 0xC0) {
        size_t at = s.offset + 4 + 1; /* past marker, length, precision */
        huge[at] = huge[at + 2] = (unsigned char)(c.side >> 8);
        huge[at + 1] = huge[at + 3] = (unsigned char)c.side;
      }
    }
    put(c.name, huge);
  }
  put_jpeg("c.jpg");
  run_options limited;
  if (!testing_windows_build() && !testing_sanitized_build())
    limited.address_space_limit = 1ull << 30;
  run_result r = run_rejpeg({program_path(dir)}, root, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(CREATED + START + skipped("a.jpg") + skipped("b.jpg") + written("c.jpg")));
  EXPECT_EQ(r.err, lines({"not enough memory to decode " + composed(dir, "a.jpg"),
                          "not enough memory to decode " + composed(dir, "b.jpg")}));
  EXPECT_EQ(list_folder(dir + "/outfile"), std::vector<std::string>{"c.jpg"});
}

/* On a terminal whose locale is UTF-8 the texts are shown in UTF-8. */
TEST_F(folder_test, a_utf8_terminal_gets_the_texts_in_utf8)
{
  struct terminal_case {
    std::string locale;
    std::string out;
  };
  if (testing_windows_build())
    GTEST_SKIP() << "the Windows build writes code page 936 to every console";
  put_jpeg("a.jpg");
  std::vector<terminal_case> cases = {
      {"LC_ALL=C.UTF-8", "\xe5\x88\x9b\xe5\xbb\xba\xe7\x9b\xae\xe5\xbd\x95outfile\n"
                         "\xe5\xbc\x80\xe5\xa7\x8b\xe5\x8e\x8b\xe7\xbc\xa9...\n"
                         "a.jpg\t\t\xe5\xae\x8c\xe6\x88\x90\n"},
      {"LC_ALL=xx_YY.UTF-8", /* named, not installed: still a UTF-8 terminal */
       "\xe5\x88\x9b\xe5\xbb\xba\xe7\x9b\xae\xe5\xbd\x95outfile\n"
       "\xe5\xbc\x80\xe5\xa7\x8b\xe5\x8e\x8b\xe7\xbc\xa9...\n"
       "a.jpg\t\t\xe5\xae\x8c\xe6\x88\x90\n"},
      {"LC_ALL=C", CREATED + START + written("a.jpg")},
  };
  for (const terminal_case &c : cases) {
    SCOPED_TRACE(c.locale);
    remove_tree(dir + "/outfile");
    run_options terminal;
    terminal.terminal = true;
    terminal.env = {c.locale};
    run_result r = run_rejpeg({dir}, root, terminal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

} // namespace
