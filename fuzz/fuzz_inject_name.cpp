// Name injection on arbitrary file contents, in memory. The first byte gives the length of the
// new name, taken from the bytes that follow it; the rest is the file. A binary header that was
// renamed must read back, checksum and all, with the new name.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "binimage/binary_header.hpp"
#include "common/file_io.hpp"
#include "fuzz_support.hpp"
#include "imageops/inject_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_standard_output();
  if (size < 1) {
    return 0;
  }
  const std::size_t name_length = std::min<std::size_t>(data[0], size - 1);
  const std::string name(reinterpret_cast<const char*>(data + 1), name_length);
  const std::size_t file_offset = 1 + name_length;
  const std::span<const std::uint8_t> file(data + file_offset, size - file_offset);
  const bool binary = !file.empty() && file[0] == 'B';
  travlok::Bytes head;
  try {
    travlok::ByteSource source = travlok::ByteSource::from_memory(file);
    head = binary ? travlok::renamed_binary_head(source, name)
                  : travlok::renamed_srecord_head(source, name);
  } catch (const travlok::FatalError&) {
    return 0;
  }
  if (binary) {
    // Outside the handler: a renamed header that does not read back ends the run.
    travlok::ByteSource again = travlok::ByteSource::from_memory(head);
    travlok::BinaryHeader header;
    travlok::read_binary_header_start(again, header);
    travlok::read_binary_header_rest(again, header, travlok::HeaderChecksum::verify);
    const auto* stored = reinterpret_cast<const std::uint8_t*>(name.data());
    const std::size_t kept = std::min(name.size(), travlok::NAME_CAPACITY);
    if (again.position() != head.size() ||
        !std::equal(header.name.begin(), header.name.begin() + header.name_length, stored,
                    stored + kept)) {
      std::abort();
    }
  }
  return 0;
}
