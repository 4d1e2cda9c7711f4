#include "handoff/editor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

extern char** environ;

namespace shotglaze {
namespace {

// Owns one file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now. Errors of close are of no use here: on Linux the descriptor
  // is gone either way, and the reader sees the end of its input.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

constexpr const char* kSpawnFailed = "Failed to spawn swappy. Is it installed and in PATH?";

// The names of the standard Linux signals 1 to 31.
constexpr std::array<const char*, 32> kSignalNames = {
    nullptr,     "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
};

// Spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false;
  bool actions_ok = false;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// Starts `swappy -f -` with `stdin_read_end` as its standard input. The
// program ignores SIGPIPE; the editor gets the default back.
Result<pid_t> spawn_editor(int stdin_read_end) {
  SpawnSetup s;
  int rc = posix_spawnattr_init(&s.attr);
  if (rc != 0) return fail(Error::os(rc));
  s.attr_ok = true;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return fail(Error::os(rc));

  rc = posix_spawn_file_actions_init(&s.actions);
  if (rc != 0) return fail(Error::os(rc));
  s.actions_ok = true;
  // Both pipe ends are close-on-exec; dup2 gives the child a plain fd 0.
  rc = posix_spawn_file_actions_adddup2(&s.actions, stdin_read_end, STDIN_FILENO);
  if (rc != 0) return fail(Error::os(rc));

  char arg0[] = "swappy";
  char arg1[] = "-f";
  char arg2[] = "-";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = -1;
  rc = posix_spawnp(&pid, arg0, &s.actions, &s.attr, argv, environ);
  if (rc != 0) return fail(Error::os(rc));
  return pid;
}

// Writes all of `data`, continuing after partial writes.
Status write_all(int fd, const std::vector<uint8_t>& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n == 0) {
      return fail(Error::msg("failed to write whole buffer"));
    } else if (errno != EINTR) {
      // EINTR from a pipe write means nothing was written: try again.
      return fail(Error::os(errno));
    }
  }
  return {};
}

}  // namespace

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  std::string text = "signal: " + std::to_string(sig);
  if (sig > 0 && sig < static_cast<int>(kSignalNames.size())) {
    text += " (";
    text += kSignalNames[static_cast<size_t>(sig)];
    text += ')';
  }
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

Status open_in_editor(std::vector<uint8_t> png, std::string_view path) {
  // Held here so that it is released on every way out of this function.
  std::vector<uint8_t> buffer = std::move(png);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::os(errno).context(kSpawnFailed));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // The pipe keeps the system's default capacity (64 KiB on Linux). An
  // editor that quits without reading is only noticed when the write finds
  // no reader: a pipe with room for the whole PNG would swallow it and the
  // image would be lost without a word.

  Result<pid_t> pid = spawn_editor(read_end.get());
  // Only the child keeps the read end: once it has gone, writes fail with
  // EPIPE instead of blocking.
  read_end.reset();
  if (!pid) return fail(std::move(pid.error()).context(kSpawnFailed));

  Status written = write_all(write_end.get(), buffer);
  write_end.reset();  // the editor sees the end of its input
  // The editor may stay open for a long time; the PNG is not needed for it.
  buffer = {};
  if (!written) {
    // The editor is left to run on its own, unwaited.
    return fail(std::move(written.error()).context("Failed to write image data to swappy"));
  }

  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(Error::os(errno).context("Failed to wait for swappy"));
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    const std::string line = "swappy exited with non-zero status for '" + std::string(path) +
                             "': " + describe_wait_status(status) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return {};
}

}  // namespace shotglaze
