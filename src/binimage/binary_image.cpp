#include "binimage/binary_image.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "binimage/binary_header.hpp"
#include "binimage/checked_block.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/unit_writer.hpp"
#include "lzrw/payload.hpp"

namespace travlok {

namespace {

// Blocks written out together: a little over 128 KiB.
constexpr std::size_t BLOCKS_PER_CHUNK = 128;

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

// Writes the data area as checked blocks as its bytes arrive.
class BlockWriter final : public UnitWriter {
 public:
  BlockWriter(OutputFile& out, std::uint64_t start, std::uint64_t most_bytes)
      : UnitWriter(out, start, {BLOCK_SIZE, BLOCK_SIZE + 2, BLOCKS_PER_CHUNK}, most_bytes) {}

 private:
  std::uint8_t* encode(const std::uint8_t* bytes, std::size_t count,
                       std::uint8_t* destination) override {
    return put_checked_block(bytes, static_cast<std::uint32_t>(count), destination);
  }
};

}  // namespace

std::uint32_t read_binary_image(const std::string& path, ImageRecord& image) {
  ByteSource source = ByteSource::open_file(path);
  return read_binary_image(source, path, image);
}

std::uint32_t read_binary_image(ByteSource& source, const std::string& path, ImageRecord& image) {
  BinaryHeader header;
  const bool compressed = read_binary_header_start(source, header);
  std::printf(compressed ? "Reading compressed binary file %s\n" : "Reading binary file %s\n",
              path.c_str());
  read_binary_header_rest(source, header, HeaderChecksum::verify);

  std::copy_n(header.name.begin(), header.name_length, image.name.begin());
  image.name_length = header.name_length;
  image.load_address = header.load_address;
  image.entry_address = header.entry_address;

  read_data_blocks(source, header.data_size, image.data);
  source.close();

  if (!compressed) {
    return 0;
  }
  return expand_payload(image, header.plain_size);
}

void write_binary_image(const std::string& path, ImageRecord& image, bool compress) {
  OutputFile out(path);
  std::printf(compress ? "Writing compressed binary file %s\n" : "Writing binary file %s\n",
              path.c_str());

  BinaryHeader header;
  header.compressed = compress;
  header.name_length = image.name_length;
  header.name = image.name;
  header.load_address = image.load_address;
  header.entry_address = image.entry_address;
  // A payload is compressed straight into the blocks when the header, which holds its length,
  // can be written again once that is known; else it is compressed whole first.
  const bool stream = compress && out.rewritable();
  if (compress) {
    header.plain_size = image_size(image);
    if (!stream) {
      compress_payload(image);
    }
  }
  header.data_size = stream ? 0 : image_size(image);
  std::array<std::uint8_t, MAX_BINARY_HEADER_SIZE> bytes{};
  const std::size_t header_length = put_binary_header(header, bytes.data());
  out.write(std::span(bytes.data(), header_length));

  BlockWriter blocks(out, header_length,
                     stream ? max_payload_size(header.plain_size) : image.data.size());
  if (stream) {
    header.data_size = stream_payload(image, blocks);
    blocks.finish();
    out.overwrite_start(std::span(bytes.data(), put_binary_header(header, bytes.data())));
  } else {
    blocks.take(image.data.data(), image.data.size());
    blocks.finish();
  }
  out.commit();
  image.data = Bytes();
}

}  // namespace travlok
