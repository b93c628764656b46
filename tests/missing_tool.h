/*
 * missing_tool.h: a tool a test needs is missing.  Where scripts/test has
 * run the set-up (a build configured with REJPEG_SET_UP_COMPLETE), every
 * tool of Debian's that the tests use is installed, so a missing one is
 * the set-up's failure and fails the test; elsewhere (ctest on a machine
 * set up by hand) the test skips, for the reason returned.
 *   if (!shell("command -v strace"))
 *     GTEST_SKIP() << missing_tool("strace");
 */
#ifndef REJPEG_MISSING_TOOL_H
#define REJPEG_MISSING_TOOL_H

#include <gtest/gtest.h>

#include <string>

inline std::string missing_tool(const std::string &tool)
{
  std::string reason = tool + " is missing (scripts/install-deps installs it)";
#ifdef REJPEG_SET_UP_COMPLETE
  ADD_FAILURE() << "the set-up did not install what this test needs: " << reason;
#endif
  return reason;
}

#endif /* REJPEG_MISSING_TOOL_H */
