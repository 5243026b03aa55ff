#include "binimage/binary_image.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "binimage/checked_block.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "lzrw/payload.hpp"

namespace travlok {

namespace {

constexpr std::uint8_t MAGIC = 'B';
constexpr std::uint8_t TYPE_PLAIN = '0';
constexpr std::uint8_t TYPE_COMPRESSED = '1';
// Magic, type and name length come before the name.
constexpr std::size_t FIXED_PREFIX = 3;
// Blocks written out together: a little over 1 MiB.
constexpr std::size_t BLOCKS_PER_CHUNK = 1024;

using HeaderBuffer = std::array<std::uint8_t, MAX_BINARY_HEADER_SIZE>;

// Header bytes covered by the checksum: prefix, name, load address, data size, entry address
// and, when compressed, the uncompressed size.
std::size_t covered_header_length(std::size_t name_length, bool compressed) {
  return FIXED_PREFIX + name_length + (compressed ? 16 : 12);
}

// Reads the data area of `size` bytes into `data`, block by block.
//
// The buffer is reserved up front for no more than what is left of the source, so a header that
// announces more than the file holds never leads to an allocation of its size: the block that
// does not fit is read through a scratch block, where the source runs out and ends the command
// just as it would have with the full buffer. Sources longer than their stated length (devices)
// still work: such blocks are appended as they arrive.
void read_data_blocks(ByteSource& source, std::uint32_t size, Bytes& data) {
  const std::uint64_t total = source.length();
  const std::uint64_t rest = total > source.position() ? total - source.position() : 0;
  data = Bytes();
  reserve_bytes(data, static_cast<std::size_t>(std::min<std::uint64_t>(size, rest)),
                MSG_NO_MEMORY_FOR_DESTINATION);
  for (std::uint32_t offset = 0; offset < size;) {
    const std::uint32_t length = std::min(size - offset, BLOCK_SIZE);
    const std::size_t end = std::size_t{offset} + length;
    if (end <= data.capacity()) {
      data.resize(end);
      read_checked_block(data.data() + offset, length, source);
    } else {
      std::array<std::uint8_t, BLOCK_SIZE> block;
      read_checked_block(block.data(), length, source);
      reserve_bytes(data, std::min<std::size_t>(size, std::max(end, 2 * data.capacity())),
                    MSG_NO_MEMORY_FOR_DESTINATION);
      data.insert(data.end(), block.begin(), block.begin() + length);
    }
    offset += length;
  }
}

// Writes `data` as checked blocks, in chunks of BLOCKS_PER_CHUNK blocks.
void write_data_blocks(OutputFile& out, const Bytes& data) {
  const std::size_t block_count = (data.size() + BLOCK_SIZE - 1) / BLOCK_SIZE;
  const std::size_t chunk_count = (block_count + BLOCKS_PER_CHUNK - 1) / BLOCKS_PER_CHUNK;
  Bytes chunk = allocate_bytes(std::min(block_count, BLOCKS_PER_CHUNK) * (BLOCK_SIZE + 2),
                               MSG_NO_MEMORY_FOR_DESTINATION);
  for (std::size_t index = 0; index < chunk_count; ++index) {
    const std::size_t first_byte = index * BLOCKS_PER_CHUNK * BLOCK_SIZE;
    const std::size_t end_byte = std::min(data.size(), first_byte + BLOCKS_PER_CHUNK * BLOCK_SIZE);
    std::uint8_t* cursor = chunk.data();
    for (std::size_t offset = first_byte; offset < end_byte; offset += BLOCK_SIZE) {
      const auto length =
          static_cast<std::uint32_t>(std::min<std::size_t>(end_byte - offset, BLOCK_SIZE));
      cursor = put_checked_block(data.data() + offset, length, cursor);
    }
    out.write(std::span<const std::uint8_t>(chunk.data(),
                                            static_cast<std::size_t>(cursor - chunk.data())));
  }
}

}  // namespace

std::uint32_t read_binary_image(const std::string& path, ImageRecord& image) {
  ByteSource source = ByteSource::open_file(path);
  return read_binary_image(source, path, image);
}

std::uint32_t read_binary_image(ByteSource& source, const std::string& path, ImageRecord& image) {
  HeaderBuffer header;
  if (source.read(header.data(), FIXED_PREFIX) != FIXED_PREFIX) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  const std::uint8_t type = header[1];
  if (header[0] != MAGIC || (type != TYPE_PLAIN && type != TYPE_COMPRESSED)) {
    fatal_error(MSG_UNSUPPORTED_BINARY_TYPE);
  }
  const bool compressed = type == TYPE_COMPRESSED;
  std::printf(compressed ? "Reading compressed binary file %s\n" : "Reading binary file %s\n",
              path.c_str());

  const std::size_t name_length = header[2];
  const std::size_t covered = covered_header_length(name_length, compressed);
  const std::size_t rest = covered + 2 - FIXED_PREFIX;
  if (source.read(header.data() + FIXED_PREFIX, rest) != rest) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  const std::uint16_t checksum = block_checksum(header.data(), static_cast<std::uint32_t>(covered));
  if (header[covered] != (checksum >> 8) || header[covered + 1] != (checksum & 0xFF)) {
    fatal_error(MSG_HEADER_CRC_ERROR);
  }

  const std::uint8_t* fields = header.data() + FIXED_PREFIX + name_length;
  std::copy_n(header.data() + FIXED_PREFIX, name_length, image.name.begin());
  image.name_length = static_cast<std::uint8_t>(name_length);
  image.load_address = get_u32_be(fields);
  const std::uint32_t data_size = get_u32_be(fields + 4);
  image.entry_address = get_u32_be(fields + 8);

  read_data_blocks(source, data_size, image.data);
  source.close();

  if (!compressed) {
    return 0;
  }
  return expand_payload(image, get_u32_be(fields + 12));
}

void write_binary_image(const std::string& path, ImageRecord& image, bool compress) {
  OutputFile out(path);
  std::printf(compress ? "Writing compressed binary file %s\n" : "Writing binary file %s\n",
              path.c_str());

  HeaderBuffer header{};
  const std::size_t name_length = image.name_length;
  header[0] = MAGIC;
  header[2] = static_cast<std::uint8_t>(name_length);
  std::copy_n(image.name.begin(), name_length, header.begin() + FIXED_PREFIX);
  std::uint8_t* fields = header.data() + FIXED_PREFIX + name_length;
  put_u32_be(fields, image.load_address);
  put_u32_be(fields + 8, image.entry_address);
  if (compress) {
    const std::uint32_t plain_size = image_size(image);
    compress_payload(image);
    header[1] = TYPE_COMPRESSED;
    put_u32_be(fields + 12, plain_size);
  } else {
    header[1] = TYPE_PLAIN;
  }
  const std::uint32_t data_size = image_size(image);
  put_u32_be(fields + 4, data_size);
  write_checked_block(
      header.data(), static_cast<std::uint32_t>(covered_header_length(name_length, compress)), out);

  write_data_blocks(out, image.data);
  out.commit();
  image.data = Bytes();
}

}  // namespace travlok
