/*
 * strace_trace.h: the trace reader of the system-call fault tables
 * (syscall_fault_test.cpp, windows_syscall_fault_test.cpp): the build
 * under test started under strace, and strace's log read back as the
 * calls of one process, each with a key that tells it from another call
 * in a second run.
 */
#ifndef REJPEG_STRACE_TRACE_H
#define REJPEG_STRACE_TRACE_H

#include <string>
#include <vector>

#include "folder_test.h"

/* Why strace cannot fail calls here, or empty. */
const std::string &strace_unavailable(void);

/* The build under test under strace with these options: its environment
 * first, then strace, then the program.  LeakSanitizer cannot run under a
 * tracer: leaks are left to the run without strace after every fault. */
std::vector<std::string> under_strace(const std::vector<std::string> &options);

/* One call of a trace. */
struct traced_call {
  std::string name;
  std::string line; /* as strace wrote it, without the process id */
  int ordinal;      /* among the calls of its name, from 1: strace's when= */
};

struct trace {
  std::vector<traced_call> calls;
  size_t started = 0;              /* calls[started]: the program's own first */
  std::vector<std::string> events; /* the lines of signals and of the end */
  std::string pid;
};

/* The calls of one process's trace, in order.  The program's own begin
 * with its first setting of SIGPIPE (prepare_signals), after what the
 * loader and the sanitizers' runtime do. */
trace read_trace(const std::string &path);

/* What tells one call from another in two runs: the call and its
 * arguments, without what the kernel filled in, addresses and the data
 * read or written. */
std::string call_key(const traced_call &c);

bool contains(const std::string &text, const std::string &part);
std::string text_of(const bytes &data);
std::string joined(const std::vector<std::string> &words, const std::string &separator);

#endif /* REJPEG_STRACE_TRACE_H */
