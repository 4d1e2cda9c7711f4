/*
 * Checks the text made from hand-built wait statuses, then runs open_in_editor against a fake
 * swappy script while a timer keeps interrupting the process. The second test changes process-wide
 * state (PATH, CAPTURE_DIR, the SIGALRM handler, the timer) and undoes it before its first
 * assertion, so a failure does not leak into later tests.
 */
#include "handoff/editor.h"

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/cli.h"

namespace shotglaze {
namespace {

TEST(EditorTest, DescribesHowTheChildEnded) {
  struct Case {
    int status;
    const char* text;
  };
  // W_EXITCODE takes the exit code, then the signal. Signal 31 is the last one with a name; 32 and
  // up print the bare number.
  const Case cases[] = {
      {W_EXITCODE(3, 0), "exit status: 3"},
      {W_EXITCODE(255, 0), "exit status: 255"},
      {W_EXITCODE(0, 1), "signal: 1 (SIGHUP)"},
      {W_EXITCODE(0, 9), "signal: 9 (SIGKILL)"},
      {W_EXITCODE(0, 15), "signal: 15 (SIGTERM)"},
      {W_EXITCODE(0, 16), "signal: 16 (SIGSTKFLT)"},
      {W_EXITCODE(0, 31), "signal: 31 (SIGSYS)"},
      {W_EXITCODE(0, 32), "signal: 32"},
      {W_EXITCODE(0, 64), "signal: 64"},
      {W_EXITCODE(0, 6) | WCOREFLAG, "signal: 6 (SIGABRT) (core dumped)"},
      {W_EXITCODE(0, 11) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
      {W_EXITCODE(0, 40) | WCOREFLAG, "signal: 40 (core dumped)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_wait_status(c.status), c.text);
}

// Empty but needed: SIGALRM's default action would end the process, and an ignored signal would
// interrupt nothing.
void on_alarm(int) {}

// Signals that arrive while the PNG is written and while the editor runs
// interrupt write and waitpid; neither may lose data or give up.
TEST(EditorTest, KeepsWritingAndWaitingThroughSignals) {
  testing::ScopedTempDir dir;
  testing::write_fake_swappy(dir.path(), "cat > \"$CAPTURE_DIR/got.png\"\nsleep 0.3\n");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* old_capture = std::getenv("CAPTURE_DIR");
  const std::string saved_capture = old_capture ? old_capture : "";
  // The fake comes first; the old entries stay so that its script still finds cat and sleep.
  setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  setenv("CAPTURE_DIR", dir.path().c_str(), 1);

  struct sigaction action = {};
  struct sigaction old_action = {};
  action.sa_handler = on_alarm;  // no SA_RESTART: calls return EINTR
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, &old_action);
  itimerval every_ms{{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every_ms, nullptr);

  // Several times the pipe's capacity, so writing blocks more than once.
  std::vector<uint8_t> data(4 << 20);
  // The shift term changes the pattern every 8 KiB: byte 0 is 0, byte 8192 is 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
  const Status status = open_in_editor(data, "x.png");

  // Disarm before restoring the old handler, or a late tick could meet the default action.
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  setenv("PATH", old_path.c_str(), 1);
  if (old_capture)
    setenv("CAPTURE_DIR", saved_capture.c_str(), 1);
  else
    unsetenv("CAPTURE_DIR");

  ASSERT_TRUE(status.has_value()) << render_one_line(status.error());
  EXPECT_TRUE(testing::read_file(dir.path() / "got.png") == data);
}

}  // namespace
}  // namespace shotglaze
