/*
 * dates_test.cpp: a copy carries its photo's dates.  The photos' dates are
 * set here and read back as this file system holds them; the native
 * program gives a copy both the modification and the access time exactly,
 * the Windows program the modification time to its 100-nanosecond ticks.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "folder_test.h"

namespace {

struct file_times {
  struct timespec modified;
  struct timespec accessed;
};

/* A date in UTC with a fraction of a second. */
struct timespec date(int64_t seconds, long nanoseconds)
{
  struct timespec t;
  t.tv_sec = (time_t)seconds;
  t.tv_nsec = nanoseconds;
  return t;
}

file_times times_of(const std::string &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    throw std::runtime_error("cannot stat " + path);
  return file_times{st.st_mtim, st.st_atim};
}

/* Sets the dates and returns them as the file system keeps them. */
file_times set_times(const std::string &path, const file_times &times)
{
  struct timespec both[2] = {times.accessed, times.modified};
  if (utimensat(AT_FDCWD, path.c_str(), both, 0) != 0)
    throw std::runtime_error("cannot set the dates of " + path);
  return times_of(path);
}

std::string shown(const struct timespec &t)
{
  char text[40];
  snprintf(text, sizeof(text), "%lld.%09ld", (long long)t.tv_sec, t.tv_nsec);
  return text;
}

/* What a copy's date must read: the photo's, through FILETIME on Windows. */
std::string expected(struct timespec t)
{
  if (testing_windows_build())
    t.tv_nsec -= t.tv_nsec % 100;
  return shown(t);
}

/* The copy's dates against the photo's; the access time only natively,
 * since the Windows program gives a copy the last-write and creation
 * times. */
void expect_dates_of(const std::string &copy, const file_times &photo)
{
  file_times got = times_of(copy);
  EXPECT_EQ(shown(got.modified), expected(photo.modified)) << "modified";
  if (!testing_windows_build()) {
    EXPECT_EQ(shown(got.accessed), expected(photo.accessed)) << "accessed";
  }
}

TEST_F(folder_test, copies_have_their_photos_dates)
{
  struct date_case {
    std::string name;
    struct timespec modified;
  };
  std::vector<date_case> cases = {
      {"a.jpg", date(1092565800, 0)},         /* 2004-08-15 10:30:00 */
      {"b.jpg", date(315532798, 0)},          /* 1979-12-31 23:59:58, before FAT's dates */
      {"c.jpg", date(-14182940, 0)},          /* 1969-07-20 20:17:40, before 1970 */
      {"d.jpg", date(1330518896, 123456789)}, /* 2012-02-29 12:34:56.123456789 */
      {"e.jpg", date(1330518896, 50)},        /* a fraction below Windows' tick */
      {"f.jpg", date(4102444800, 987654321)}, /* 2100-01-01, after 2038 */
  };
  std::map<std::string, file_times> photos;
  std::string want_out = CREATED + START;
  for (const date_case &c : cases) {
    put_jpeg(c.name, colour(2, 1));
    /* The access time three days and a quarter second later, so that the
     * two cannot be swapped unseen. */
    file_times times = {c.modified, date(c.modified.tv_sec + 3 * 86400, 250000000)};
    photos[c.name] = set_times(dir + "/" + c.name, times);
    want_out += written(c.name);
  }

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(want_out));
  EXPECT_EQ(r.err, "");
  /* Dates first: reading a copy may change its access time. */
  for (const date_case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_dates_of(dir + "/outfile/" + c.name, photos[c.name]);
    EXPECT_EQ(shown(times_of(dir + "/" + c.name).modified), shown(photos[c.name].modified))
        << "the photo's own date changed";
  }
  for (const date_case &c : cases)
    EXPECT_EQ(copy_of(c.name), reference_copy(read_file(dir + "/" + c.name), 75)) << c.name;
}

/* A copy written over an earlier one takes the photo's date of this run,
 * not the earlier copy's, and a date ahead of the clock is kept as it is. */
TEST_F(folder_test, a_copy_written_again_takes_the_photos_new_date)
{
  std::string photo = dir + "/a.jpg";
  put_jpeg("a.jpg", colour(2, 2));
  file_times first =
      set_times(photo, {date(1262304000, 500000000), date(1262304000, 500000000)}); /* 2010 */
  run_rejpeg({program_path(dir)}, root);
  expect_dates_of(dir + "/outfile/a.jpg", first);

  put_jpeg("a.jpg", colour(1, 1));
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct timespec ahead = date(now.tv_sec + 400 * 86400, 333333333); /* a camera clock gone wrong */
  file_times second = set_times(photo, {ahead, ahead});

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, eol(START + written("a.jpg")));
  EXPECT_EQ(r.err, "");
  expect_dates_of(dir + "/outfile/a.jpg", second);
  EXPECT_EQ(copy_of("a.jpg"), reference_copy(read_file(photo), 75));
}

} // namespace

/* Listing the photo folder and outfile (its sweep, after the run's last
 * wait) leaves their access times as they were: a new one there would be
 * a change for the file system to write after the run returns.  Natively,
 * where the folders are the user's own. */
TEST_F(folder_test, the_folders_keep_their_access_times)
{
  if (testing_windows_build())
    GTEST_SKIP() << "the Linux program's listing";
  put_jpeg("a.jpg", colour(2, 1));
  make_folder(dir + "/outfile");
  struct timespec old_access = date(946684800, 0); /* 2000-01-01 */
  const std::vector<std::string> folders = {dir, dir + "/outfile", root + "/control"};
  make_folder(root + "/control");
  for (const std::string &folder : folders) {
    struct timespec both[2] = {old_access, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), both, 0), 0) << folder;
  }
  /* Where listing a folder changes nothing here (a noatime mount), this
   * proves nothing. */
  ASSERT_TRUE(shell("ls -a " + shell_quoted(root + "/control") + " > /dev/null"));
  if (times_of(root + "/control").accessed.tv_sec == old_access.tv_sec)
    GTEST_SKIP() << "listing a folder here changes no access time";

  run_result r = run_rejpeg({program_path(dir)}, root);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(copy_of("a.jpg"), reference_copy(read_file(dir + "/a.jpg"), 75));
  for (size_t i = 0; i < 2; i++)
    EXPECT_EQ(shown(times_of(folders[i]).accessed), shown(old_access)) << folders[i];
}
