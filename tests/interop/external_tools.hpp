// Running the S-record tools that embedded engineers already use (objcopy, objdump, srec_cat,
// srec_info) next to travlok, and the images the interoperability tests feed them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/image.hpp"

namespace travlok::interop {

struct CommandResult {
  int exit_status = -1;
  std::string output;  // standard output and standard error together
};

// Runs `command` through /bin/sh in `directory`. Where there is no POSIX shell (Windows), nothing
// runs and the exit status is 127, as for a missing command.
CommandResult run_shell(const std::string& command, const std::filesystem::path& directory);

// True when `tool` is found on PATH.
bool tool_available(std::string_view tool);

// A deterministic stand-in for a firmware binary: code-like byte runs, text tables, zero fill and
// pseudo-random stretches, so that every kind of record content occurs.
Bytes firmware_bytes(std::size_t size);

// Loads the binary image file at `path` in-process, keeping its progress line out of the log.
ImageRecord load_binary_image(const std::string& path);

// Writes `image` as a plain binary image file at `path` in-process.
void store_binary_image(const std::string& path, ImageRecord image);

// The stored name as text.
std::string name_of(const ImageRecord& image);

// "0x" and the value in hexadecimal, as the tools take it on their command lines.
std::string hex(std::uint32_t value);

}  // namespace travlok::interop

// Skips the current test with a reason when `tool` is not installed.
#define TRAVLOK_REQUIRE_TOOL(tool)                                       \
  do {                                                                   \
    if (!::travlok::interop::tool_available(tool)) {                     \
      GTEST_SKIP() << (tool) << " is not installed; this test needs it"; \
    }                                                                    \
  } while (false)
