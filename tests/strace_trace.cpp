/*
 * strace_trace.cpp: the trace reader of the fault tables (strace_trace.h).
 */
#include "strace_trace.h"

#include <ctype.h>
#include <stdlib.h>

#include <algorithm>
#include <map>

#include "missing_tool.h"

// The probes run once, on the first call, since the static keeps their answer for the rest of the
// process. The returned reference therefore stays valid.
const std::string &strace_unavailable(void)
{
  static const std::string reason = [] {
    if (system("strace -V >/dev/null 2>&1") != 0)
      return missing_tool("strace");
    // An installed strace can still be refused ptrace, which -V does not show, so a real trace of
    // a trivial program is tried as well.
    if (system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
      return std::string("strace cannot trace here (ptrace is not permitted)");
    return std::string();
  }();
  return reason;
}

// The command must have at least one word. Its last is taken off and put back after strace and its
// options, so "env A=1 prog" becomes "env A=1 strace OPTIONS prog", and strace passes the
// environment on.
std::vector<std::string> under_strace(const std::vector<std::string> &options)
{
  std::vector<std::string> words = tested_command();
  std::string program = words.back();
  words.pop_back();
  for (std::string &word : words) {
    size_t at = word.find("detect_leaks=1");
    if (at != std::string::npos)
      word.replace(at, 14, "detect_leaks=0");
  }
  words.push_back("strace");
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(program);
  return words;
}

bool contains(const std::string &text, const std::string &part)
{
  return text.find(part) != std::string::npos;
}

std::string text_of(const bytes &data)
{
  return std::string(data.begin(), data.end());
}

trace read_trace(const std::string &path)
{
  trace t;
  // Calls made before the program's own start are counted too: strace's when= counts from the
  // process's first call of that name.
  std::map<std::string, int> counts;
  bool started = false;
  for (std::string line : text_lines(text_of(read_file(path)))) {
    size_t digits = 0;
    while (digits < line.size() && isdigit((unsigned char)line[digits]))
      digits++;
    // The first process id met is the one followed. Lines of other processes are dropped before
    // counting, or they would shift the ordinals.
    if (digits > 0 && digits < line.size() && line[digits] == ' ') {
      std::string pid = line.substr(0, digits);
      if (t.pid.empty())
        t.pid = pid;
      if (pid != t.pid)
        continue;
      line.erase(0, line.find_first_not_of(' ', digits));
    }
    if (line.compare(0, 3, "---") == 0 || line.compare(0, 3, "+++") == 0) {
      t.events.push_back(line);
      continue;
    }
    // A call that strace splits in two is kept by its "<unfinished ...>" half; counting the
    // "resumed>" half as well would number it twice.
    size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0 || contains(line, " resumed>"))
      continue;
    std::string name = line.substr(0, paren);
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return isalnum((unsigned char)c) || c == '_'; }))
      continue;
    if (!started && name == "rt_sigaction" && line.compare(paren + 1, 8, "SIGPIPE,") == 0) {
      started = true;
      t.started = t.calls.size();
    }
    t.calls.push_back({name, line, ++counts[name]});
  }
  // Without that mark, started equals calls.size(): a loop from there finds nothing, and a caller
  // can test for it.
  if (!started)
    t.started = t.calls.size();
  return t;
}

/* 1 when s holds at i a probe's name between quotes: "rj", up to five
 * digits and small letters, the temporary suffix. */
static bool is_probe_name_at(const std::string &s, size_t i)
{
  if (s.compare(i, 3, "\"rj") != 0)
    return false;
  size_t end = s.find('"', i + 1);
  if (end == std::string::npos)
    return false;
  std::string name = s.substr(i + 1, end - i - 1);
  if (!ends_with(name, TEMPORARY_SUFFIX))
    return false;
  std::string middle = name.substr(2, name.size() - 2 - TEMPORARY_SUFFIX.size());
  return middle.size() >= 2 && middle.size() <= 5 &&
         std::all_of(middle.begin(), middle.end(),
                     [](char c) { return isdigit((unsigned char)c) || islower((unsigned char)c); });
}

std::string call_key(const traced_call &c)
{
  const std::string &line = c.line;
  /* A buffer's content, read or written, is no part of the call. */
  bool buffer_follows = c.name == "read" || c.name == "write" || c.name == "readlink";
  // The result goes, so a call that succeeded in one run and failed in the other has the same key.
  // A read of 3</d/p1.jpg> becomes "read(3</d/p1.jpg>".
  std::string s =
      buffer_follows ? line.substr(0, line.find(", ")) : line.substr(0, line.rfind(" = "));
  std::string key;
  for (size_t i = 0; i < s.size();) {
    // A structure, nested ones included, becomes one '_', as an address does below: strace prints
    // a filled structure when fstat succeeds but its bare address when it fails, and the two must
    // match.
    if (s[i] == '{') {
      int depth = 0;
      do {
        depth += s[i] == '{' ? 1 : s[i] == '}' ? -1 : 0;
        i++;
      } while (i < s.size() && depth > 0);
      key += '_';
    } else if (s.compare(i, 3, " /*") == 0) {
      size_t end = s.find("*/", i);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (s.compare(i, 6, "/proc/") == 0 && i + 6 < s.size() &&
               isdigit((unsigned char)s[i + 6])) {
      i += 6; /* the process's own number */
      while (i < s.size() && isdigit((unsigned char)s[i]))
        i++;
      key += "/proc/self";
    } else if (is_probe_name_at(s, i)) {
      // is_probe_name_at has found the closing quote, so this search cannot fail and send i back
      // to 0.
      i = s.find('"', i + 1) + 1; /* a probe's name, which holds the process's number */
      key += "\"rj(probe).rj~\"";
    } else if (s.compare(i, 2, "/#") == 0) {
      i += 2; /* a file without a name (standard output): its inode */
      while (i < s.size() && isdigit((unsigned char)s[i]))
        i++;
      key += "/#";
    } else if (s.compare(i, 2, "0x") == 0) {
      i += 2;
      while (i < s.size() && isxdigit((unsigned char)s[i]))
        i++;
      key += '_';
    } else {
      key += s[i++];
    }
  }
  return key;
}

std::string joined(const std::vector<std::string> &words, const std::string &separator)
{
  std::string text;
  // A separator is added once text holds something: "a", "", "b" with "," give "a,,b", but a
  // leading empty word leaves no trace.
  for (const std::string &word : words)
    text += (text.empty() ? "" : separator) + word;
  return text;
}
