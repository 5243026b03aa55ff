/*
 * Helpers for the interoperability tests. run_shell runs a command line through the POSIX shell in
 * a given directory and returns its exit status with the merged output, and tool_available uses it
 * to look a tool up on PATH. firmware_bytes builds a reproducible image from 4096-byte blocks of
 * four kinds. load_binary_image, store_binary_image, name_of and hex read, write and print
 * ImageRecord values so tests can compare them with what the external tools report.
 */
#include "external_tools.hpp"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <cstdio>
#include <stdexcept>

#include "binimage/binary_image.hpp"
#include "support/test_support.hpp"

namespace travlok::interop {

namespace {

// Wraps text in single quotes for the shell and turns each quote inside into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

}  // namespace

#if defined(_WIN32)
CommandResult run_shell(const std::string&, const std::filesystem::path&) {
  return {127, "no POSIX shell"};
}
#else
CommandResult run_shell(const std::string& command, const std::filesystem::path& directory) {
  // The braces make 2>&1 cover the whole command, and && keeps the command from running when the
  // cd fails.
  const std::string line = "cd " + quoted(directory.string()) + " && { " + command + "; } 2>&1";
  std::FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("popen failed for: " + command);
  }
  CommandResult result;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    result.output.append(chunk, got);
  }
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit code, so it reports -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
#endif

bool tool_available(std::string_view tool) {
  // Running from / keeps the check independent of the current directory; on Windows run_shell
  // gives 127, so the result is false.
  return run_shell("command -v " + quoted(std::string(tool)) + " >/dev/null", "/").exit_status == 0;
}

Bytes firmware_bytes(std::size_t size) {
  static constexpr std::string_view TEXT =
      "Quenor boot monitor: checking RAM, loading image, jumping to entry\n";
  Bytes bytes;
  bytes.reserve(size);
  std::uint32_t state = 0x2545F491;
  while (bytes.size() < size) {
    // Each 4096-byte block takes its kind from its index modulo 4, so a 10000-byte image is one
    // code-like block, one text block and then 1808 zero bytes.
    const std::size_t section = bytes.size() / 4096 % 4;
    for (std::size_t i = 0; i < 4096 && bytes.size() < size; ++i) {
      // The state advances for every byte, whatever the block, so each byte depends only on its
      // position.
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      switch (section) {
        case 0:  // instruction-like words with small immediates
          bytes.push_back(static_cast<std::uint8_t>(i % 4 == 0 ? 0xE5 : (state & 0x0F)));
          break;
        case 1:
          bytes.push_back(static_cast<std::uint8_t>(TEXT[i % TEXT.size()]));
          break;
        case 2:
          bytes.push_back(i < 2048 ? 0x00 : 0xFF);
          break;
        default:
          bytes.push_back(static_cast<std::uint8_t>(state >> 24));
      }
    }
  }
  return bytes;
}

ImageRecord load_binary_image(const std::string& path) {
  ImageRecord image;
  testing::captured_stdout([&] { read_binary_image(path, image); });
  return image;
}

void store_binary_image(const std::string& path, ImageRecord image) {
  testing::captured_stdout([&] { write_binary_image(path, image, false); });
}

std::string name_of(const ImageRecord& image) {
  return {reinterpret_cast<const char*>(image.name.data()), image.name_length};
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace travlok::interop
