// Small helpers for tests: temporary folders, whole-file I/O, captured output, failures by message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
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
// `size` bytes drawn from `random`, which goes on from where it stopped for the next call.
Bytes random_bytes(std::size_t size, std::mt19937& random);
// `size` bytes from a fresh generator seeded with `seed`: the same bytes on every run.
Bytes random_bytes(std::size_t size, std::uint32_t seed);

// An image with the given name (cut to the name capacity), addresses and data.
ImageRecord make_image(std::span<const std::uint8_t> name, std::uint32_t load, std::uint32_t entry,
                       Bytes data);
ImageRecord make_image(std::string_view name, std::uint32_t load, std::uint32_t entry, Bytes data);

// How many entries a folder holds, so tests can see that no temporary file was left behind.
std::size_t entries_in(const TempDir& dir);

// What `write` makes in `dir` of a new name, which is replaced through a temporary file, and of
// a file that has a second name, which is written in place; `extension` ends both names.
struct ReplacedAndInPlace {
  std::string replaced_path;
  Bytes replaced;
  Bytes in_place;
};
ReplacedAndInPlace write_replaced_and_in_place(
    const TempDir& dir, const std::string& extension,
    const std::function<void(const std::string&)>& write);
// The permission bits of `path` (a test failure when it cannot be examined).
mode_t mode_of(const std::string& path);

// Runs `action`, expecting it to end through fatal_error; returns the message ("" and a test
// failure when it completes instead).
std::string failure_message(const std::function<void()>& action);

// Runs `action` with standard output captured and returns what it printed. A FatalError thrown
// by `action` propagates after the output has been restored.
std::string captured_stdout(const std::function<void()>& action);

// What an action printed and, if it ended through fatal_error, its message ("" when it completed).
struct Outcome {
  std::string output;
  std::string error;
};

// Runs `action` with standard output captured, catching a FatalError into the outcome.
Outcome outcome_of(const std::function<void()>& action);

// Why tests cannot limit the size of the files that a process writes (RLIMIT_FSIZE) on this
// system, or nullptr where they can.
#if defined(_WIN32)
inline constexpr const char* NO_FILE_SIZE_LIMITS = "Windows cannot limit the size of files";
#else
inline constexpr const char* NO_FILE_SIZE_LIMITS = nullptr;
#endif

// Why tests cannot rely on POSIX permission bits (and a user without privileges) on this system,
// or nullptr where they can.
#if defined(_WIN32)
inline constexpr const char* NO_PERMISSION_BITS = "Windows files have no POSIX permission bits";
#else
inline constexpr const char* NO_PERMISSION_BITS = nullptr;
#endif

// Conditions for a child process. Every field is off by default. On Windows only kill_after
// is available.
struct ChildLimits {
  // Files may grow to at most this many bytes (RLIMIT_FSIZE, SIGXFSZ ignored), so that writes
  // beyond it fail. Standard output and error go to files too, and are held to the same limit.
  std::uint64_t file_size_limit = 0;
  // The address space may grow by only this many bytes beyond its size at the start of the child
  // (RLIMIT_AS), so that larger allocations fail. Does not work under the sanitizers.
  std::uint64_t memory_headroom = 0;
  // Run as the user "nobody" when the tests run as root, whom permission bits do not bind.
  bool unprivileged = false;
  // Killed with SIGKILL after this long unless it has ended before; zero waits for the end.
  std::chrono::microseconds kill_after{0};
};

// Result of running a program or a function in a child process.
struct ChildResult {
  int exit_status = -1;  // -1 when killed by a signal
  bool killed = false;   // ended by a signal
  std::string standard_output;
  std::string standard_error;
  // For a function: the message of the FatalError that ended it ("" when it returned), handed
  // back through a pipe that no file size limit cuts short.
  std::string failure;
};

// Runs `action` in a forked child under `limits` (not on Windows, which has no fork). The child
// prints a FatalError as the tool would
// ("Error: ...") and exits 1; it exits 0 when `action` returns.
ChildResult run_in_child(const std::function<void()>& action, const ChildLimits& limits = {});

// The words that start the built travlok executable: the emulator that runs a cross build's
// programs here, if there is one, then the executable's path.
std::vector<std::string> travlok_command();

// Runs the built travlok executable with `arguments` in `working_directory` under `limits`.
ChildResult run_travlok(const std::vector<std::string>& arguments,
                        const std::filesystem::path& working_directory,
                        const ChildLimits& limits = {});

}  // namespace travlok::testing
