// Small helpers for tests: temporary folders, whole-file I/O, captured output, failures by message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/image.hpp"

namespace travlok::testing {

// A fresh folder that is removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Path of `name` inside the folder, as a string.
  std::string file(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, std::string_view text);
Bytes to_bytes(std::string_view text);
// Bytes from a string of hexadecimal pairs; spaces are ignored ("42 30 03").
Bytes from_hex(std::string_view hex);

// Runs `action`, expecting it to end through fatal_error; returns the message ("" and a test
// failure when it completes instead).
std::string failure_message(const std::function<void()>& action);

// Runs `action` with standard output captured and returns what it printed. A FatalError thrown
// by `action` propagates after the output has been restored.
std::string captured_stdout(const std::function<void()>& action);

// Result of running a program or a function in a child process.
struct ChildResult {
  int exit_status = -1;  // -1 when killed by a signal
  std::string standard_output;
  std::string standard_error;
};

// Runs `action` in a forked child whose files may grow to at most `file_size_limit` bytes
// (RLIMIT_FSIZE, SIGXFSZ ignored), so that writes beyond it fail. The child prints a FatalError
// as the tool would ("Error: ...") and exits 1; it exits 0 when `action` returns.
ChildResult run_with_file_size_limit(std::uint64_t file_size_limit,
                                     const std::function<void()>& action);

// Runs the built travlok executable with `arguments` in `working_directory`.
ChildResult run_travlok(const std::vector<std::string>& arguments,
                        const std::string& working_directory);

}  // namespace travlok::testing
