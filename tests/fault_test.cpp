/*
 * fault_test.cpp: hostile inputs and faults of the disk and the system.
 * Whatever the input, the program ends with status 1 on its own (never a
 * crash), the sources stay as they were, and outfile holds only whole
 * copies, each the library's own encoding of what it decoded.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <random>

#include "folder_test.h"

namespace {

/* What the program must do with one file: copy it, pass over it, or either
 * (a frame too large to decode in a test's time and memory). */
enum outcome { COPY, SKIP, EITHER };

outcome expected_outcome(const bytes &file)
{
  if (declared_pixels(file) > (16u << 20))
    return EITHER;
  decoded picture;
  if (!decode_jpeg(file, &picture))
    return SKIP;
  return (picture.components == 1 || picture.components == 3 || picture.components == 4) ? COPY
                                                                                         : SKIP;
}

/* Runs the program once on a folder of numbered files and checks every
 * line of standard output against the outcome of its file, and every copy
 * against the library's own copy of its source. */
void expect_outcomes(const std::string &root, const std::string &dir,
                     const std::vector<std::pair<std::string, bytes>> &files,
                     const run_options &options, size_t *copies)
{
  std::map<std::string, bytes> before = snapshot(dir);
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  ASSERT_EQ(r.status, 1) << r.err;

  std::string out = r.out;
  std::string head = eol(CREATED + START);
  ASSERT_EQ(out.substr(0, head.size()), head);
  size_t at = head.size();
  *copies = 0;
  for (const auto &file : files) {
    SCOPED_TRACE(file.first);
    outcome want = expected_outcome(file.second);
    std::string copied = eol(written(file.first)), passed = eol(skipped(file.first));
    bool got_copy = out.compare(at, copied.size(), copied) == 0;
    bool got_skip = !got_copy && out.compare(at, passed.size(), passed) == 0;
    ASSERT_TRUE(got_copy || got_skip) << "output goes on: " << out.substr(at, 40);
    at += got_copy ? copied.size() : passed.size();
    if (want != EITHER) {
      EXPECT_EQ(got_copy, want == COPY);
    }
    std::string copy_path = dir + "/outfile/" + file.first;
    EXPECT_EQ(path_exists(copy_path), got_copy);
    if (got_copy) {
      (*copies)++;
      if (want == COPY) {
        EXPECT_EQ(read_file(copy_path), reference_copy(file.second, 75));
      }
    }
  }
  EXPECT_EQ(at, out.size());
  EXPECT_EQ(snapshot(dir), before);
}

std::string numbered(const char *prefix, size_t n)
{
  char name[32];
  snprintf(name, sizeof(name), "%s%05zu.jpg", prefix, n);
  return name;
}

/* Where a prefix of a file ends: before its first scan, inside the
 * entropy-coded data of a scan (up to the marker after it), or elsewhere
 * (inside a marker segment after the first scan). */
enum cut_place { BEFORE_FIRST_SCAN, IN_SCAN_DATA, IN_LATER_MARKER };

cut_place place_of_cut(const std::vector<segment> &segments, size_t n)
{
  bool seen_scan = false;
  for (size_t i = 0; i + 1 < segments.size(); i++) {
    if (segments[i].marker != 0xDA)
      continue;
    if (!seen_scan && n < segments[i].offset)
      return BEFORE_FIRST_SCAN;
    seen_scan = true;
    size_t data = segments[i].offset + 4 + segments[i].payload.size();
    if (n >= data && n <= segments[i + 1].offset)
      return IN_SCAN_DATA;
  }
  return IN_LATER_MARKER;
}

TEST_F(folder_test, every_prefix_of_a_file_is_copied_or_passed_over)
{
  struct prefix_case {
    std::string title;
    fixture_options options;
  };
  fixture_options baseline, progressive;
  baseline.width = progressive.width = 24;
  baseline.height = progressive.height = 16;
  progressive.progressive = true;
  for (const prefix_case &c :
       {prefix_case{"baseline", baseline}, prefix_case{"progressive", progressive}}) {
    SCOPED_TRACE(c.title);
    remove_tree(dir);
    make_folder(dir);
    bytes whole = make_jpeg(c.options);
    std::vector<segment> segments = read_markers(whole);
    std::vector<std::pair<std::string, bytes>> files;
    for (size_t n = 0; n < whole.size(); n++) {
      files.push_back({numbered("p", n), bytes(whole.begin(), whole.begin() + n)});
      put(files.back().first, files.back().second);
    }
    size_t copies = 0;
    expect_outcomes(root, dir, files, run_options(), &copies);
    /* Cut before the first scan: no copy; inside a scan's data: a copy.
     * Inside a marker segment the library decides (a scan header cut in its
     * last bytes still decodes; a Huffman table cut short does not). */
    for (size_t n = 0; n < whole.size(); n++) {
      cut_place place = place_of_cut(segments, n);
      if (place != IN_LATER_MARKER) {
        EXPECT_EQ(path_exists(dir + "/outfile/" + files[n].first), place == IN_SCAN_DATA) << n;
      }
    }
  }
}

/* Byte flips, random bytes, inserted and deleted bytes, and marker lengths
 * changed, from a fixed seed. */
bytes mutate(const bytes &original, std::mt19937 &random)
{
  bytes file = original;
  int changes = 1 + (int)(random() % 3);
  for (int i = 0; i < changes && !file.empty(); i++) {
    size_t at = random() % file.size();
    switch (random() % 5) {
    case 0: file[at] ^= (unsigned char)(1u << (random() % 8)); break;
    case 1: file[at] = (unsigned char)random(); break;
    case 2: file.insert(file.begin() + at, (unsigned char)random()); break;
    case 3: file.erase(file.begin() + at); break;
    default: {
      std::vector<segment> segments = read_markers(file);
      const segment &s = segments[random() % segments.size()];
      if (!s.payload.empty() && s.offset + 3 < file.size()) {
        int length = (file[s.offset + 2] << 8 | file[s.offset + 3]) + (int)(random() % 9) - 4;
        file[s.offset + 2] = (unsigned char)(length >> 8);
        file[s.offset + 3] = (unsigned char)length;
      }
    }
    }
  }
  return file;
}

TEST_F(folder_test, thousands_of_mutated_files_never_crash_the_program)
{
  fixture_options baseline, progressive, restarts, grey, cmyk;
  baseline.width = progressive.width = restarts.width = grey.width = cmyk.width = 32;
  baseline.height = progressive.height = restarts.height = grey.height = cmyk.height = 24;
  progressive.progressive = true;
  restarts.restart_interval = 2;
  grey.kind = GREY;
  cmyk.kind = CMYK;
  std::mt19937 random(20261222);
  run_options options;
  if (!testing_windows_build() && !testing_sanitized_build())
    options.address_space_limit = 2ull << 30;
  size_t total = 0, total_copies = 0;
  for (const fixture_options &o : {baseline, progressive, restarts, grey, cmyk}) {
    remove_tree(dir);
    make_folder(dir);
    bytes whole = make_jpeg(o);
    std::vector<std::pair<std::string, bytes>> files;
    for (size_t n = 0; n < 600; n++) {
      files.push_back({numbered("m", n), mutate(whole, random)});
      put(files.back().first, files.back().second);
    }
    size_t copies = 0;
    expect_outcomes(root, dir, files, options, &copies);
    total += files.size();
    total_copies += copies;
  }
  RecordProperty("mutated_files", (int)total);
  RecordProperty("copies", (int)total_copies);
}

TEST_F(folder_test, a_progressive_file_with_fifty_thousand_scans_completes)
{
  bytes many = make_many_scans_jpeg(50000);
  put("many.jpg", many);

  auto started = std::chrono::steady_clock::now();
  run_result r = run_rejpeg({program_path(dir)}, root);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(CREATED + START + written("many.jpg")));
  EXPECT_EQ(r.err, lines({"Inconsistent progression sequence for component 0 coefficient 0"}));
  EXPECT_EQ(copy_of("many.jpg"), reference_copy(many, 75));
}

TEST_F(folder_test, a_12_bit_file_takes_the_librarys_own_road)
{
  bytes twelve = make_jpeg(fixture_options());
  for (const segment &s : read_markers(twelve))
    if (s.marker == 0xC0)
      twelve[s.offset + 4] = 12;
  put("a.jpg", twelve);
  put_jpeg("b.jpg");
  run_result r = run_rejpeg({program_path(dir)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(CREATED + START + skipped("a.jpg") + written("b.jpg")));
  EXPECT_EQ(r.err, lines({"Unsupported JPEG data precision 12"}));
}

/* Files the program may not read or write.  Root may read every file, so
 * an unreadable source is tried as nobody when the tests run as root.  An
 * earlier copy without a write bit is read-only whoever runs, root too,
 * as the attribute keeps a copy on Windows: the run ends there on both
 * builds, as the tests' user and as nobody; one with a write bit left is
 * replaced. */
TEST_F(folder_test, files_it_may_not_read_or_write_are_reported)
{
  const bool windows = testing_windows_build();
  const std::string sep = separator();
  struct permission_case {
    std::string title;
    bool unreadable_source;   /* a.jpg mode 000 */
    std::string earlier_copy; /* outfile/NAME, or none */
    mode_t copy_mode;         /* its mode */
    std::string out;
    std::vector<std::string> message;
  };
  std::vector<permission_case> cases = {
      {"unreadable source",
       true,
       "",
       0,
       CREATED + START + skipped("a.jpg") + written("b.jpg"),
       {"can't open " + composed(dir, "a.jpg")}},
      {"read-only earlier copy",
       false,
       "a.jpg",
       0444,
       START + "a.jpg\t\t",
       {"can't open " + composed(dir, "outfile" + sep + "a.jpg")}},
      /* The copy before it is whole: it takes its name before the run ends. */
      {"read-only earlier copy after a whole copy",
       false,
       "b.jpg",
       0444,
       START + written("a.jpg") + "b.jpg\t\t",
       {"can't open " + composed(dir, "outfile" + sep + "b.jpg")}},
      /* Others may write it: no read-only copy, to either program. */
      {"an earlier copy others may write",
       false,
       "a.jpg",
       0466,
       START + written("a.jpg") + written("b.jpg"),
       {}},
  };
  struct runner {
    std::string title;
    bool unprivileged; /* as nobody, when the tests run as root */
  };
  std::vector<runner> runners = {{"as the tests' user", false}};
  /* Wine runs its prefix's owner only. */
  if (!windows)
    runners.push_back({"as nobody", true});
  chmod(root.c_str(), 0755);
  chmod(dir.c_str(), 0777);
  put_jpeg("a.jpg");
  put_jpeg("b.jpg");
  for (const runner &who : runners) {
    SCOPED_TRACE(who.title);
    bool may_read_all = geteuid() == 0 && !who.unprivileged;
    for (const permission_case &c : cases) {
      if (c.unreadable_source && (windows || may_read_all))
        continue;
      SCOPED_TRACE(c.title);
      remove_tree(dir + "/outfile");
      chmod((dir + "/a.jpg").c_str(), c.unreadable_source ? 0 : 0644);
      bytes earlier = {'o', 'l', 'd'};
      if (!c.earlier_copy.empty()) {
        make_folder(dir + "/outfile");
        chmod((dir + "/outfile").c_str(), 0777);
        write_file(dir + "/outfile/" + c.earlier_copy, earlier);
        chmod((dir + "/outfile/" + c.earlier_copy).c_str(), c.copy_mode);
      }
      run_options options;
      options.unprivileged = who.unprivileged;
      run_result r = run_rejpeg({program_path(dir)}, root, options);
      if (r.status == STATUS_CANNOT_DROP_PRIVILEGES)
        GTEST_SKIP() << "running as root and cannot drop to nobody here";
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, eol(c.out));
      EXPECT_EQ(r.err, lines(c.message));
      bytes a = reference_copy(read_file(dir + "/a.jpg"), 75);
      if (c.unreadable_source) {
        EXPECT_EQ(list_folder(dir + "/outfile"), std::vector<std::string>{"b.jpg"});
      } else if (c.copy_mode != 0444) {
        EXPECT_EQ(copy_of("a.jpg"), a);
        EXPECT_EQ(copy_of("b.jpg"), reference_copy(read_file(dir + "/b.jpg"), 75));
      } else if (c.earlier_copy == "a.jpg") {
        EXPECT_EQ(copy_of("a.jpg"), earlier);
        EXPECT_EQ(list_folder(dir + "/outfile"), std::vector<std::string>{"a.jpg"});
      } else {
        EXPECT_EQ(copy_of("b.jpg"), earlier);
        EXPECT_EQ(copy_of("a.jpg"), a);
        EXPECT_EQ(list_folder(dir + "/outfile"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
      }
      if (!c.earlier_copy.empty() && c.copy_mode == 0444) {
        struct stat kept;
        EXPECT_EQ(stat((dir + "/outfile/" + c.earlier_copy).c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 07777, 0444u) << "the read-only copy's mode changed";
      }
    }
  }
  chmod((dir + "/a.jpg").c_str(), 0644);
}

TEST_F(folder_test, unusual_names_are_copied_under_the_same_name)
{
  std::string longest = std::string(251, 'n') + ".jpg"; /* 255 bytes */
  std::vector<std::string> names = {"-dash.jpg", longest, "with space.jpg"};
  std::map<std::string, std::string> shown; /* where it is not the name */
  run_options options;
  if (!testing_windows_build()) {
    /* Bytes that are not ASCII: UTF-8, then GBK, which is not UTF-8 and
     * so sorts after it.  (Wine shows names in its own code page.)  In a
     * pipe the UTF-8 name shows in code page 936, the GBK one, not being
     * UTF-8, as a '?' a byte. */
    names.push_back("\xe6\xb5\x8b\xe8\xaf\x95.jpg");
    shown[names.back()] = "\xb2\xe2\xca\xd4.jpg";
    names.push_back("\xb2\xe2\xca\xd4.jpg");
    shown[names.back()] = "????.jpg";
    options.env = {"LC_ALL=C.UTF-8"};
  }
  std::string want = CREATED + START;
  for (const std::string &name : names) {
    put_jpeg(name);
    std::string as_shown = shown.count(name) ? shown[name] : name;
    want += name == longest ? skipped(as_shown) : written(as_shown);
  }
  run_result r = run_rejpeg({program_path(dir)}, root, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(want));
  EXPECT_EQ(r.err, lines({"path too long (over 259 bytes): " +
                          composed(dir, "outfile" + separator() + longest)}));
  for (const std::string &name : names)
    if (name != longest) {
      EXPECT_EQ(copy_of(name), reference_copy(read_file(dir + "/" + name), 75)) << name;
    }

  /* A folder whose name starts with a dash is a folder, not an option. */
  make_folder(root + "/-photos");
  write_file(root + "/-photos/a.jpg", make_jpeg(fixture_options()));
  r = run_rejpeg({"-photos"}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(CREATED + START + written("a.jpg")));
}

/* Standard streams the caller closed (rejpeg F <&- >&- 2>&-): the files
 * the program opens must not take their numbers, or the texts and the
 * messages meant for them would go into a copy.  Every copy reported done
 * or not, each is the library's own bytes.  A photo that fails after a
 * good one puts a message on standard error; enough photos fill standard
 * output's buffer while copies are open. */
TEST_F(folder_test, closed_standard_streams_never_reach_a_copy)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Windows runtime keeps descriptors 0-2 for the standard streams itself";
  struct closed_case {
    std::string redirections;
  };
  std::vector<closed_case> cases = {{"<&- 2>&-"}, {"<&- >&- 2>/dev/null"}, {"<&- >&- 2>&-"}};
  bytes photo = make_jpeg(fixture_options());
  for (const closed_case &c : cases) {
    SCOPED_TRACE(c.redirections);
    remove_tree(dir);
    make_folder(dir);
    std::vector<std::string> good;
    for (int i = 0; i < 400; i++) {
      std::string name = numbered("p", (size_t)i);
      put(name, photo);
      good.push_back(name);
      if (i % 50 == 0)
        put(numbered("p", (size_t)i).substr(0, 6) + "b.jpg", OUTSIDE_FILE_CONTENT);
    }
    run_options options;
    options.command = {"sh", "-c", "exec \"$@\" " + c.redirections, "sh"};
    for (const std::string &word : tested_command())
      options.command.push_back(word);
    run_result r = run_rejpeg({program_path(dir)}, root, options);
    EXPECT_EQ(r.status, 1);
    bytes copy = reference_copy(photo, 75);
    std::vector<std::string> wrong;
    for (const std::string &name : good) {
      std::string path = dir + "/outfile/" + name;
      if (!path_exists(path) || read_file(path) != copy)
        wrong.push_back(name);
    }
    EXPECT_EQ(wrong, std::vector<std::string>()) << "copies missing or not the library's bytes";
  }
}

} // namespace
