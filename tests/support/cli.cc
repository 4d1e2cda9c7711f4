#include "support/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace shotglaze::testing {

ScopedTempDir::ScopedTempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, and the real path is known
  // only after the call.
  std::string templ = (std::filesystem::temp_directory_path() / "shotglaze-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScopedTempDir::~ScopedTempDir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor, which
  // would end the test program.
  std::error_code ec;
  // Make everything removable again (tests take permissions away).
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the iterator advances, so a directory is readable again by the time the iterator
    // descends into it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_fake_swappy(const std::filesystem::path& bin_dir, const std::string& script) {
  // The name has to be exactly this for a PATH lookup to find it, and the file needs its execute
  // bit. A later call replaces the earlier script.
  const auto path = bin_dir / "swappy";
  write_file(path, "#!/bin/sh\n" + script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string capturing_swappy_script(int exit_code) {
  // Takes the first free number: with 1.png and 2.png present, the next capture is 3.png. The
  // arguments go to the matching .args file, one per line, and cat reads until the program closes
  // the pipe.
  return "n=1\n"
         "while [ -e \"$CAPTURE_DIR/$n.png\" ]; do n=$((n + 1)); done\n"
         "printf '%s\\n' \"$@\" > \"$CAPTURE_DIR/$n.args\"\n"
         "cat > \"$CAPTURE_DIR/$n.png\"\n"
         "exit " + std::to_string(exit_code) + "\n";
}

namespace {

// Reads both pipes until both are closed, feeding `input` to the child.
void pump(int out_fd, int err_fd, int in_fd, const std::string& input, CliRun& run) {
  size_t written = 0;
  // With nothing to send, closing at once lets the child see end of input instead of waiting for
  // it.
  if (input.empty() && in_fd >= 0) {
    ::close(in_fd);
    in_fd = -1;
  }
  char buf[65536];
  // Ends only when both outputs are closed by every process holding them, which includes an editor
  // that inherited them.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors count as well as data: the read below then returns 0 or fails, and the
      // descriptor is closed.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        // A write may take only part of the input, and the next round carries on from `written`.
        ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_fd ? run.out : run.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // The child can close its outputs before it has taken the whole input.
  if (in_fd >= 0) ::close(in_fd);
}

}  // namespace

CliRun run_cli(const CliOptions& options, const std::string& program) {
  const std::string binary = program.empty() ? SHOTGLAZE_BINARY : program;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Without O_CLOEXEC the child would inherit the write end of its own stdin and never see it end.
  // The dup2 actions below give it descriptors 0 to 2 without that flag.
  if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, options.stdin_fd >= 0 ? options.stdin_fd : in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The change of directory happens in the child before the program is started, so a relative
  // program path would be looked up from there.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> argv_storage = {binary};
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once the vector is complete, because growing it could move the
  // strings.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This is the child's whole environment; nothing is inherited from the test process.
  std::vector<std::string> env_storage = options.env;
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child's pipe ends are closed here as well. If the parent kept the write ends, pump would
  // never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(rc)));

  CliRun run;
  // Must come before waitpid: a child blocked on a full output pipe would never exit.
  pump(out_pipe[0], err_pipe[0], in_pipe[1], options.stdin_data, run);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.term_signal = WTERMSIG(status);
  return run;
}

CliSandbox::CliSandbox() {
  // The script's shell redirections do not create directories, so the capture directory has to
  // exist beforehand.
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(bin());
  std::filesystem::create_directories(captures());
}

void CliSandbox::write_config(const std::string& json) const {
  write_file(home() / ".config" / "vantadesk" / "config.json", json);
}

void CliSandbox::install_swappy(int exit_code) const {
  write_fake_swappy(bin(), capturing_swappy_script(exit_code));
}

void CliSandbox::install_swappy_script(const std::string& script) const {
  write_fake_swappy(bin(), script);
}

std::vector<std::string> CliSandbox::env() const {
  // The sandbox's bin comes first so that its swappy wins over an installed one; the system
  // directories supply cat and the other tools the scripts use.
  return {"HOME=" + home().string(), "PATH=" + bin().string() + ":/usr/bin:/bin",
          "CAPTURE_DIR=" + captures().string()};
}

CliRun CliSandbox::run(const std::vector<std::string>& args) const {
  CliOptions options;
  options.args = args;
  return run(std::move(options));
}

CliRun CliSandbox::run(CliOptions options, const std::string& program) const {
  // Empty means "use the sandbox's own", so a run with a truly empty environment has to call
  // run_cli directly.
  if (options.env.empty()) options.env = env();
  if (options.cwd.empty()) options.cwd = root();
  return run_cli(options, program);
}

std::vector<uint8_t> CliSandbox::captured(int n) const {
  return read_file(captures() / (std::to_string(n) + ".png"));
}

int CliSandbox::captured_count() const {
  // Counts up to the first gap: 1.png, 2.png and 4.png give 2.
  int n = 0;
  while (std::filesystem::exists(captures() / (std::to_string(n + 1) + ".png"))) ++n;
  return n;
}

std::string effects_off_config() {
  return R"({"screenshot": {"rounded_corners": false, "corner_radius": 0, "drop_shadow": false,
  "shadow_blur_radius": 0, "shadow_offset_x": 0, "shadow_offset_y": 0,
  "shadow_color": [0, 0, 0, 255]}})";
}

}  // namespace shotglaze::testing
