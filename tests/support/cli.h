// Runs the built shotglaze binary the way a user would, with a temporary HOME
// and a stand-in `swappy` first on PATH, and captures what it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace shotglaze::testing {

// A temporary directory removed with everything in it at the end of scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// Writes an executable `swappy` script into `bin_dir` whose body is `script`
// (POSIX sh). The standard one saves its input to $CAPTURE_DIR/<n>.png,
// numbering the calls from 1, records its arguments in <n>.args, and exits
// with `exit_code`.
void write_fake_swappy(const std::filesystem::path& bin_dir, const std::string& script);
std::string capturing_swappy_script(int exit_code = 0);

struct CliRun {
  int exit_code = -1;  // -1 when the program did not exit normally
  int term_signal = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct CliOptions {
  std::vector<std::string> args;                 // after the program's name
  std::vector<std::string> env;                  // "NAME=value", the whole environment
  std::filesystem::path cwd;                     // empty: inherit
  std::string stdin_data;                        // fed to standard input
  int stdin_fd = -1;                             // when set, the child's stdin instead
};

// Runs the binary (or `program` when given) with exactly the environment in
// `options.env` and returns its status and output.
CliRun run_cli(const CliOptions& options, const std::string& program = "");

// A sandbox for one end-to-end test: HOME, a bin dir with the fake swappy
// first on PATH, and a capture dir, all under one temporary directory.
class CliSandbox {
 public:
  CliSandbox();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path bin() const { return root() / "bin"; }
  std::filesystem::path captures() const { return root() / "captures"; }
  // Writes $HOME/.config/vantadesk/config.json.
  void write_config(const std::string& json) const;
  // Installs the capturing swappy with the given exit code.
  void install_swappy(int exit_code = 0) const;
  void install_swappy_script(const std::string& script) const;
  // HOME, PATH (bin dir first, then /usr/bin:/bin) and CAPTURE_DIR.
  std::vector<std::string> env() const;
  CliRun run(const std::vector<std::string>& args) const;
  // env and cwd filled in when empty; `program` as for run_cli.
  CliRun run(CliOptions options, const std::string& program = "") const;
  // The n-th PNG the fake editor received (1-based).
  std::vector<uint8_t> captured(int n) const;
  int captured_count() const;

 private:
  ScopedTempDir dir_;
};

// A config with both effects off, the given values elsewhere.
std::string effects_off_config();

}  // namespace shotglaze::testing
