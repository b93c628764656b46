/*
 * folder_test.h: what the end-to-end test files share: the program's texts,
 * the expected line of an entry, and a fixture giving each test a folder of
 * its own.
 */
#ifndef REJPEG_FOLDER_TEST_H
#define REJPEG_FOLDER_TEST_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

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

/* What a temporary copy's name ends in, stated from outside. */
inline const std::string TEMPORARY_SUFFIX = ".rj~";

inline bool ends_with(const std::string &name, const std::string &suffix)
{
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/* The lines of a text, each without its \n. */
inline std::vector<std::string> text_lines(const std::string &text)
{
  std::vector<std::string> each;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    each.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return each;
}

/* The names of the entries in standard output, in order; with done_only,
 * only those whose line has the done mark. */
inline std::vector<std::string> listed_names(const std::string &out, bool done_only = false)
{
  std::vector<std::string> names;
  for (const std::string &line : text_lines(out)) {
    size_t tabs = line.find("\t\t");
    if (tabs != std::string::npos && (!done_only || line.compare(tabs + 2, DONE.size(), DONE) == 0))
      names.push_back(line.substr(0, tabs));
  }
  return names;
}

/* A word for sh, quoted. */
inline std::string shell_quoted(const std::string &word)
{
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/* Runs a shell command quietly; true when it succeeded. */
inline bool shell(const std::string &command)
{
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/* Runs a shell command of a test's set-up; empty when it succeeded, else
 * what went wrong in one line: the command's first word, "failed", and
 * the first line it wrote (or its status). */
inline std::string shell_failure(const std::string &command)
{
  FILE *said = popen(("(" + command + ") 2>&1").c_str(), "r");
  if (said == nullptr)
    return "cannot run " + command;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), said)) > 0)
    text.append(chunk, n);
  int status = pclose(said);
  if (status == 0)
    return "";
  std::string line = text.substr(0, text.find('\n'));
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return command.substr(0, command.find(' ')) +
         " failed: " + (line.empty() ? "status " + std::to_string(code) : line);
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

/* The names of before whose bytes now differ, or that are gone. */
inline std::vector<std::string> changed_files(const std::map<std::string, bytes> &before,
                                              const std::map<std::string, bytes> &now)
{
  std::vector<std::string> changed;
  for (const auto &entry : before) {
    auto found = now.find(entry.first);
    if (found == now.end() || found->second != entry.second)
      changed.push_back(entry.first);
  }
  return changed;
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
  /* Whatever a test mounted in its folder is undone on every road out of
   * it, a failed assertion or an exception included: by the guard that
   * mounted it, and here should a guard have missed it (which fails the
   * test). */
  void TearDown() override
  {
    std::string left = undo_mounts_in(root);
    if (!left.empty())
      ADD_FAILURE() << "the test left mounts in its folder (undone now):\n" << left;
    remove_tree(root);
  }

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
