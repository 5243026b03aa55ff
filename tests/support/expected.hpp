// What the tests expect, written out independently of the code under test: the messages the tool
// ends a command with, S-record lines built by hand, and Quenor-like images.
//
// The messages are literals on purpose. Taking them from the code's own catalogue would let a
// changed text pass every test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/image.hpp"

namespace travlok::testing::msg {

inline const std::string WRONG_ARGUMENT_COUNT = "Wrong number of arguments";
inline const std::string UNSUPPORTED_FILE_TYPE = "Unsupported file type";

inline const std::string COULD_NOT_OPEN_SOURCE = "Could not open source file";
inline const std::string COULD_NOT_READ_SOURCE = "Could not read from source file";
inline const std::string COULD_NOT_CREATE_DESTINATION = "Could not create destination file";
inline const std::string COULD_NOT_WRITE_DESTINATION = "Could not write to destination file";
inline const std::string NO_MEMORY_FOR_DESTINATION = "Not enough memory for destination buffer";

inline const std::string UNEXPECTED_END_OF_FILE = "Unexpected end of file";
inline const std::string SRECORD_FORMAT_MISMATCH = "S-record format mismatch";
inline const std::string HEX_DIGIT_EXPECTED = "Hexadecimal digit expected";
inline const std::string SRECORD_CHECKSUM_MISMATCH = "S-record checksum mismatch";
inline const std::string HEADER_RECORD_EXPECTED = "Header record (S0) expected";
inline const std::string UNEXPECTED_SRECORD_TYPE = "Unexpected S-record type";
inline const std::string CONTINUOUS_ADDRESSES_EXPECTED = "Continuous address values expected";
inline const std::string NO_DATA = "S-record file contains no data";

inline const std::string UNSUPPORTED_BINARY_TYPE = "Unsupported Binary type";
inline const std::string HEADER_CRC_ERROR = "CRC error in header of sourcefile!";
inline const std::string CRC_ERROR = "CRC error in sourcefile!";

inline const std::string COMPRESS_BUFFER_MEMORY = "Not enough memory to compress buffer";
inline const std::string DECOMPRESS_BUFFER_MEMORY = "Not enough memory for decompress buffer";
inline const std::string WORKING_BUFFER_MEMORY = "Not enough memory for working buffer";
inline const std::string DECOMPRESS_ERROR = "Error while decompressing data";

inline const std::string REST_NOT_READ = "File could not be read completely";
inline const std::string REST_NOT_SAVED = "File could not be saved completely";

inline const std::string UNSUPPORTED_BOOT_FILE = "Unsupported file type for boot file";
inline const std::string UNSUPPORTED_QUENOR_FILE = "Unsupported file type for quenor file";
inline const std::string NOT_QUENOR = "the source files are no valid quenor files";

}  // namespace travlok::testing::msg

namespace travlok::testing {

// One S-record line with CR LF, formatted here rather than by the writer under test: "S", the
// type, the count, the address in 2 (S0 S1 S5 S9), 3 (S2 S8) or 4 (S3 S7) bytes, the data and
// the ones' complement of the sum of the count, address and data bytes.
inline std::string line_of(char type, std::uint32_t address, const Bytes& data) {
  const int width = (type == '2' || type == '8') ? 3 : (type == '3' || type == '7') ? 4 : 2;
  Bytes fields = {static_cast<std::uint8_t>(width + data.size() + 1)};
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    fields.push_back(static_cast<std::uint8_t>(address >> shift));
  }
  fields.insert(fields.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t byte : fields) {
    sum += byte;
  }
  fields.push_back(static_cast<std::uint8_t>(~sum));
  std::string line = {'S', type};
  for (const std::uint8_t byte : fields) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    line += digits;
  }
  return line + "\r\n";
}

// A Quenor-like image: the signature word 0x400 at offset 4, `patch_word` at offset 964 (zero for
// a boot image), and data that compresses well in parts, as code does. Images too short for a
// word leave it out.
inline ImageRecord quenor_image(std::size_t size, std::uint32_t patch_word, std::uint8_t seed,
                                std::uint32_t load_address = 0x00400000,
                                std::uint32_t entry_address = 0x00400020) {
  ImageRecord image;
  set_name(image, std::string_view("quenor part"));
  image.load_address = load_address;
  image.entry_address = entry_address;
  image.data.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    image.data[i] = static_cast<std::uint8_t>(i % 64 < 40 ? (i / 64 + seed) % 5 : i * 13 + seed);
  }
  if (size > 0) {
    image.data[0] = 0x4E;  // never "PZ", which would read as a compressed payload
  }
  const auto put_word = [&image](std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
      image.data[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
  };
  if (size >= 8) {
    put_word(4, 0x400);
  }
  if (size >= 968) {
    put_word(964, patch_word);
  }
  return image;
}

}  // namespace travlok::testing
