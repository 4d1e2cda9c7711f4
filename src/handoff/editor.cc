#include "handoff/editor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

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

// In the child, between vfork and exec: puts `stdin_read_end` on standard
// input, gives back the default disposition of SIGPIPE (which the program
// ignores) and of every signal the program catches (so that none of its
// handlers runs in the child while the child borrows its memory), restores
// the signal mask and runs `swappy -f -` found through PATH. If that fails,
// errno goes to `report_fd` and the child exits. Only async-signal-safe calls;
// glibc's execvp builds each candidate path on the stack and allocates nothing.
[[noreturn]] void exec_editor(int stdin_read_end, int report_fd, const sigset_t* mask, char* const argv[]) {
  // dup2 onto itself would leave the close-on-exec flag in place.
  const bool on_stdin = stdin_read_end == STDIN_FILENO ? ::fcntl(STDIN_FILENO, F_SETFD, 0) == 0
                                                       : ::dup2(stdin_read_end, STDIN_FILENO) >= 0;
  if (on_stdin) {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction current;
      if (::sigaction(sig, nullptr, &current) != 0) continue;  // one the C library keeps to itself
      const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                          (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL);
      if (caught || sig == SIGPIPE) {
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(sig, &standard, nullptr);
      }
    }
    ::sigprocmask(SIG_SETMASK, mask, nullptr);
    ::execvp(argv[0], argv);
  }
  const int error = errno;
  // Should the report itself fail, the parent sees the child exit with 127.
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts `swappy -f -` with `stdin_read_end` as its standard input. Whether
// the exec succeeded comes back through a close-on-exec pipe: it reaches its
// end without a word when the exec closes the child's end, and carries the
// exec's errno when it fails. (posix_spawnp reports that error too, but only
// where the child shares the parent's memory until the exec: under an
// emulator that runs vfork as fork it returns 0 and the child exits 127.)
Result<pid_t> spawn_editor(int stdin_read_end) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(Error::os(errno));
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  char arg0[] = "swappy";
  char arg1[] = "-f";
  char arg2[] = "-";
  char* argv[] = {arg0, arg1, arg2, nullptr};

  // With every signal blocked no handler of the program runs in the child
  // before it has put the handlers back to their defaults.
  sigset_t all, old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t pid = ::vfork();
  if (pid == 0) exec_editor(stdin_read_end, report_write.get(), &old_mask, argv);
  const int vfork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) return fail(Error::os(vfork_error));

  report_write.reset();
  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof exec_error)) return pid;  // the exec closed the pipe
  // The child has exited or is about to: collect it.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return fail(Error::os(exec_error));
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
