// Name injection on arbitrary file contents. The first byte gives the length of the new name,
// taken from the bytes that follow it; the rest is the file. The file is rewritten in place, so
// each input gets a fresh copy in a private folder.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fuzz_support.hpp"
#include "imageops/inject_name.hpp"

namespace {

const std::string& work_file() {
  static const std::string path = [] {
    // A folder of this process's own: create_directory fails where the name is taken.
    std::random_device seed;
    for (;;) {
      const auto folder = std::filesystem::temp_directory_path() /
                          ("travlok-fuzz-" + std::to_string(seed()) + std::to_string(seed()));
      if (std::filesystem::create_directory(folder)) {
        return (folder / "image").string();
      }
    }
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_standard_output();
  if (size < 1) {
    return 0;
  }
  const std::size_t name_length = std::min<std::size_t>(data[0], size - 1);
  const std::string name(reinterpret_cast<const char*>(data + 1), name_length);
  const std::size_t file_offset = 1 + name_length;
  {
    std::ofstream out(work_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + file_offset),
              static_cast<std::streamsize>(size - file_offset));
  }
  try {
    if (size > file_offset && data[file_offset] == 'B') {
      travlok::inject_name_binary(work_file(), name);
    } else {
      travlok::inject_name_srecord(work_file(), name);
    }
  } catch (const travlok::FatalError&) {
  }
  return 0;
}
