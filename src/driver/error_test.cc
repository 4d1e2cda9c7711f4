/*
 * Checks how a chain of error messages is built, wrapped and turned into text. One helper builds
 * an Error from a list written outermost first, the other makes short numbered messages for long
 * chains. The rendering cases pass each chain through both the one-line and the multi-line form
 * and compare whole strings, so even a changed blank or line feed fails them.
 */
#include "driver/error.h"

#include <gtest/gtest.h>

namespace shotglaze {
namespace {

// The last string becomes the innermost message, so the list must not be empty. The rest are
// wrapped around it from back to front: with three strings the loop body sees index 1, then 0,
// because the test decrements the unsigned counter before the body runs.
Error chain(std::vector<std::string> outermost_first) {
  Error e = Error::msg(outermost_first.back());
  for (size_t i = outermost_first.size() - 1; i-- > 0;) e = std::move(e).context(outermost_first[i]);
  return e;
}

std::string numbered(int i) {
  std::string m = "m";
  m += std::to_string(i);
  return m;
}

TEST(ErrorTest, OsErrorUsesTheSystemDescriptionAndNumber) {
  // The expected texts hold for a C library that words errors 2 and 32 this way.
  EXPECT_EQ(Error::os(2).outermost(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::os(32).outermost(), "Broken pipe (os error 32)");
}

TEST(ErrorTest, ContextBecomesOutermost) {
  Error e = std::move(Error::msg("inner")).context("middle").context("outer");
  EXPECT_EQ(e.messages(), (std::vector<std::string>{"outer", "middle", "inner"}));
  EXPECT_EQ(e.outermost(), "outer");
  EXPECT_EQ(e.innermost(), "inner");
}

TEST(ErrorTest, WithContextPassesSuccessThrough) {
  EXPECT_EQ(*with_context(Result<int>(7), "never"), 7);
  Result<int> failed = with_context(Result<int>(fail(Error::msg("x"))), "ctx");
  EXPECT_EQ(render_one_line(failed.error()), "ctx: x");
}

TEST(ErrorTest, Renderings) {
  // Eleven messages leave ten causes, numbered 0 to 9, the longest report whose indexes all have
  // one digit.
  std::vector<std::string> eleven = {"m0"};
  for (int i = 1; i <= 10; ++i) eleven.push_back(numbered(i));
  struct Case {
    std::vector<std::string> chain;
    std::string one_line;
    std::string report;
  } cases[] = {
      {{"Could not determine HOME directory"},
       "Could not determine HOME directory",
       "Error: Could not determine HOME directory\n"},
      {{"Failed to load config", "Could not determine HOME directory"},
       "Failed to load config: Could not determine HOME directory",
       "Error: Failed to load config\n\nCaused by:\n    Could not determine HOME directory\n"},
      {{"Failed to load config", "Failed to read config at /home/user/.config/vantadesk/config.json",
        "No such file or directory (os error 2)"},
       "Failed to load config: Failed to read config at /home/user/.config/vantadesk/config.json: "
       "No such file or directory (os error 2)",
       "Error: Failed to load config\n\nCaused by:\n"
       "    0: Failed to read config at /home/user/.config/vantadesk/config.json\n"
       "    1: No such file or directory (os error 2)\n"},
      {eleven,
       "m0: m1: m2: m3: m4: m5: m6: m7: m8: m9: m10",
       "Error: m0\n\nCaused by:\n    0: m1\n    1: m2\n    2: m3\n    3: m4\n    4: m5\n"
       "    5: m6\n    6: m7\n    7: m8\n    8: m9\n    9: m10\n"},
      {{"outer", "line one\nline two"},
       "outer: line one\nline two",
       "Error: outer\n\nCaused by:\n    line one\n    line two\n"},
      {{"outer", "middle\nsecond", "inner"},
       "outer: middle\nsecond: inner",
       "Error: outer\n\nCaused by:\n    0: middle\n       second\n    1: inner\n"},
  };
  for (const Case& c : cases) {
    Error e = chain(c.chain);
    EXPECT_EQ(render_one_line(e), c.one_line);
    EXPECT_EQ(render_report(e), c.report);
  }
}

TEST(ErrorTest, TwelveMessagesRightAlignIndexTen) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(numbered(i));
  const std::string report = render_report(chain(twelve));
  // The leading line feed pins the padding: four blanks before 9 and three before 10, each index
  // filling five columns.
  EXPECT_NE(report.find("\n    9: m10\n   10: m11\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace shotglaze
