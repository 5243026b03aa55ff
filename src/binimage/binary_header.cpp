/*
 * Reads and writes the fixed-layout header of a binary image: a three-byte prefix (magic, type,
 * name length), the name, three or four big-endian 32-bit fields and a two-byte checksum over all
 * bytes before it. Reading takes two calls in order: the first consumes and checks the prefix, and
 * the second reads the rest and rebuilds the prefix in a local buffer so the checksum covers the
 * same bytes the writer summed. The writer lays out those bytes and appends their block_checksum,
 * high byte first.
 */
#include "binimage/binary_header.hpp"

#include <algorithm>

#include "binimage/checked_block.hpp"
#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"

namespace travlok {

namespace {

constexpr std::uint8_t MAGIC = 'B';
constexpr std::uint8_t TYPE_PLAIN = '0';
constexpr std::uint8_t TYPE_COMPRESSED = '1';
// Magic, type and name length come before the name.
constexpr std::size_t FIXED_PREFIX = 3;
constexpr std::size_t FIELD_SIZE = 4;
constexpr std::size_t CHECKSUM_SIZE = 2;

// Header bytes covered by the checksum: prefix, name, load address, data size, entry address
// and, when compressed, the uncompressed size.
std::size_t covered_length(std::size_t name_length, bool compressed) {
  // Example: a compressed header with a 5-byte name covers 3 + 5 + 16 = 24 bytes, then 2 checksum
  // bytes; the largest, with a 255-byte name, is 3 + 255 + 16 + 2 = 276, which is
  // MAX_BINARY_HEADER_SIZE.
  return FIXED_PREFIX + name_length + (compressed ? 4 : 3) * FIELD_SIZE;
}

}  // namespace

bool read_binary_header_start(ByteSource& source, BinaryHeader& header) {
  std::uint8_t prefix[FIXED_PREFIX];
  if (source.read(prefix, FIXED_PREFIX) != FIXED_PREFIX) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  const std::uint8_t type = prefix[1];
  // Both the magic and the type are checked before the header is touched, so a rejected file
  // leaves it unchanged.
  if (prefix[0] != MAGIC || (type != TYPE_PLAIN && type != TYPE_COMPRESSED)) {
    fatal_error(MSG_UNSUPPORTED_BINARY_TYPE);
  }
  header.compressed = type == TYPE_COMPRESSED;
  // Any value 0..255 is accepted here; read_binary_header_rest relies on it to size the rest of
  // the read.
  header.name_length = prefix[2];
  return header.compressed;
}

void read_binary_header_rest(ByteSource& source, BinaryHeader& header, HeaderChecksum checksum) {
  std::array<std::uint8_t, MAX_BINARY_HEADER_SIZE> bytes{};
  // The prefix was already consumed by read_binary_header_start, so it is rebuilt from the header
  // to sit in front of the rest, as the checksum covers it.
  bytes[0] = MAGIC;
  bytes[1] = header.compressed ? TYPE_COMPRESSED : TYPE_PLAIN;
  bytes[2] = header.name_length;
  const std::size_t covered = covered_length(header.name_length, header.compressed);
  // The rest is the covered bytes and the checksum, minus the prefix already read; a plain header
  // with an empty name reads 15 + 2 - 3 = 14 bytes.
  const std::size_t rest = covered + CHECKSUM_SIZE - FIXED_PREFIX;
  if (source.read(bytes.data() + FIXED_PREFIX, rest) != rest) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  if (checksum == HeaderChecksum::verify) {
    const std::uint16_t sum = block_checksum(bytes.data(), static_cast<std::uint32_t>(covered));
    // Stored high byte first, matching put_binary_header.
    if (bytes[covered] != (sum >> 8) || bytes[covered + 1] != (sum & 0xFF)) {
      fatal_error(MSG_HEADER_CRC_ERROR);
    }
  }
  std::copy_n(bytes.begin() + FIXED_PREFIX, header.name_length, header.name.begin());
  const std::uint8_t* fields = bytes.data() + FIXED_PREFIX + header.name_length;
  header.load_address = get_u32_be(fields);
  header.data_size = get_u32_be(fields + FIELD_SIZE);
  header.entry_address = get_u32_be(fields + 2 * FIELD_SIZE);
  // A plain header has no fourth field, so plain_size is zeroed rather than read past the covered
  // bytes.
  header.plain_size = header.compressed ? get_u32_be(fields + 3 * FIELD_SIZE) : 0;
}

std::size_t put_binary_header(const BinaryHeader& header, std::uint8_t* destination) {
  destination[0] = MAGIC;
  destination[1] = header.compressed ? TYPE_COMPRESSED : TYPE_PLAIN;
  destination[2] = header.name_length;
  std::copy_n(header.name.begin(), header.name_length, destination + FIXED_PREFIX);
  std::uint8_t* fields = destination + FIXED_PREFIX + header.name_length;
  put_u32_be(fields, header.load_address);
  put_u32_be(fields + FIELD_SIZE, header.data_size);
  put_u32_be(fields + 2 * FIELD_SIZE, header.entry_address);
  if (header.compressed) {
    put_u32_be(fields + 3 * FIELD_SIZE, header.plain_size);
  }
  const std::size_t covered = covered_length(header.name_length, header.compressed);
  // The checksum is taken over the bytes just written, so the prefix, name and fields must all be
  // in place first.
  const std::uint16_t sum = block_checksum(destination, static_cast<std::uint32_t>(covered));
  destination[covered] = static_cast<std::uint8_t>(sum >> 8);
  destination[covered + 1] = static_cast<std::uint8_t>(sum);
  return covered + CHECKSUM_SIZE;
}

}  // namespace travlok
