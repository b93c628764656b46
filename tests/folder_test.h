/*
 * folder_test.h: what the end-to-end test files share: the program's texts,
 * the expected line of an entry, and a fixture giving each test a folder of
 * its own.
 */
#ifndef REJPEG_FOLDER_TEST_H
#define REJPEG_FOLDER_TEST_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "jpeg_layout.h"
#include "test_support.h"

inline const std::string CREATED = "\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbcoutfile\n";
inline const std::string START = "\xbf\xaa\xca\xbc\xd1\xb9\xcb\xf5...\n";
inline const std::string DONE = "\xcd\xea\xb3\xc9";
inline std::string search_error(int code)
{
  return "\xb4\xed\xce\xf3\xa3\xba" + std::to_string(code) + "\n";
}

/* The folder's path as the program composes it, with a name appended. */
inline std::string composed(const std::string &folder, const std::string &name)
{
  return program_path(folder) + separator() + name;
}

/* The line of one entry. */
inline std::string written(const std::string &name)
{
  return name + "\t\t" + DONE + "\n";
}
inline std::string skipped(const std::string &name)
{
  return name + "\t\t\n";
}

/* Every top-level file of a folder with its bytes, outfile left out. */
inline std::map<std::string, bytes> snapshot(const std::string &folder)
{
  std::map<std::string, bytes> files;
  for (const std::string &name : list_folder(folder)) {
    std::string path = folder + "/" + name;
    struct stat st;
    if (name != "outfile" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files[name] = read_file(path);
  }
  return files;
}

/* A copy equals the library's own quality-75 baseline encoding of the
 * decoded source, has the copy layout, and looks like the source. */
inline void expect_good_copy(const bytes &source, const bytes &copy, fixture_kind kind,
                             const std::string &name)
{
  SCOPED_TRACE(name);
  decoded from, to;
  ASSERT_TRUE(decode_jpeg(source, &from));
  ASSERT_TRUE(decode_jpeg(copy, &to));
  EXPECT_EQ(copy, reference_copy(source, 75));
  EXPECT_EQ(copy_layout_errors(copy, kind, from.width, from.height), "");
  ASSERT_EQ(to.width, from.width);
  ASSERT_EQ(to.height, from.height);
  ASSERT_EQ(to.components, from.components);
  double total = 0;
  for (size_t i = 0; i < from.pixels.size(); i++)
    total += abs((int)from.pixels[i] - (int)to.pixels[i]);
  EXPECT_LT(total / from.pixels.size(), 6.0);
}

/* message with its "DIR" (if any) replaced by path. */
inline std::string with_path(std::string message, const std::string &path)
{
  size_t at = message.find("DIR");
  if (at != std::string::npos)
    message.replace(at, 3, path);
  return message;
}

/* What a file outside the output folder holds, which the program must
 * never write, remove or follow a link to. */
inline const bytes OUTSIDE_FILE_CONTENT = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'};

class folder_test : public ::testing::Test {
protected:
  std::string root;
  std::string dir; /* the folder the program works on */
  void SetUp() override
  {
    root = make_temp_folder();
    dir = root + "/photos";
    make_folder(dir);
  }
  void TearDown() override { remove_tree(root); }

  void put(const std::string &name, const bytes &data) { write_file(dir + "/" + name, data); }
  void put_jpeg(const std::string &name, const fixture_options &o = fixture_options())
  {
    put(name, make_jpeg(o));
  }
  bytes copy_of(const std::string &name) { return read_file(dir + "/outfile/" + name); }
  /* A file outside the photo folder, holding OUTSIDE_FILE_CONTENT. */
  std::string put_outside_file()
  {
    write_file(root + "/precious.txt", OUTSIDE_FILE_CONTENT);
    return root + "/precious.txt";
  }
};

#endif /* REJPEG_FOLDER_TEST_H */
