#include "lzrw/payload.hpp"

#include <algorithm>

#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "lzrw/lzrw3a.hpp"

namespace travlok {
namespace {

constexpr std::uint32_t PLAIN_SIZE_OFFSET = 2;
constexpr std::uint32_t LOAD_ADDRESS_OFFSET = 6;
constexpr std::uint32_t CONSTANT_OFFSET = 10;
constexpr std::uint32_t LOAD_ADDRESS_BIAS = 10;
constexpr std::uint32_t HEADER_CONSTANT = 1234567;

void put_payload_header(const ImageRecord& image, std::uint8_t* header) {
  std::fill_n(header, PAYLOAD_HEADER_SIZE, std::uint8_t{0});
  std::copy(std::begin(PAYLOAD_MAGIC), std::end(PAYLOAD_MAGIC), header);
  put_u32_be(header + PLAIN_SIZE_OFFSET, image_size(image));
  put_u32_be(header + LOAD_ADDRESS_OFFSET, image.load_address + LOAD_ADDRESS_BIAS);
  put_u32_be(header + CONSTANT_OFFSET, HEADER_CONSTANT);
}

// Hands the payload header in front of the stream to the drain, and gives back the memory of
// the stream buffer behind what has been handed over. After a restart the stream comes from the
// source (a copied stream), not from the buffer.
class PayloadDrain final : public StreamDrain {
 public:
  PayloadDrain(const ImageRecord& image, Bytes& stream, StreamDrain& drain)
      : stream_(stream), drain_(drain) {
    put_payload_header(image, header_);
    drain_.take(header_, PAYLOAD_HEADER_SIZE);
  }
  void restart() override {
    from_buffer_ = false;
    drain_.restart();
    drain_.take(header_, PAYLOAD_HEADER_SIZE);
  }
  void take(const std::uint8_t* bytes, std::size_t count) override {
    drain_.take(bytes, count);
    if (from_buffer_) {
      handed_over_ += count;
      release_front(stream_, handed_over_);
    }
  }

 private:
  Bytes& stream_;
  StreamDrain& drain_;
  std::uint8_t header_[PAYLOAD_HEADER_SIZE];
  bool from_buffer_ = true;
  std::size_t handed_over_ = 0;  // of the buffer, from its start
};

}  // namespace

void compress_payload(ImageRecord& image) {
  const std::uint32_t plain_size = image_size(image);
  Bytes payload = allocate_bytes(static_cast<std::size_t>(max_payload_size(plain_size)),
                                 MSG_COMPRESS_BUFFER_MEMORY);
  Bytes work_memory = allocate_bytes(WORK_MEMORY_SIZE, MSG_WORKING_BUFFER_MEMORY);

  std::uint32_t stream_length = 0;
  lzrw3a_compress(work_memory.data(), image.data.data(), plain_size,
                  payload.data() + PAYLOAD_HEADER_SIZE, stream_length);
  put_payload_header(image, payload.data());
  payload.resize(PAYLOAD_HEADER_SIZE + stream_length);
  image.data = std::move(payload);
}

std::uint32_t stream_payload(const ImageRecord& image, StreamDrain& drain) {
  const std::uint32_t plain_size = image_size(image);
  Bytes stream =
      allocate_bytes(std::size_t{plain_size} + LZRW3A_MAX_OVERHEAD, MSG_COMPRESS_BUFFER_MEMORY);
  Bytes work_memory = allocate_bytes(WORK_MEMORY_SIZE, MSG_WORKING_BUFFER_MEMORY);

  PayloadDrain payload(image, stream, drain);
  std::uint32_t stream_length = 0;
  lzrw3a_compress(work_memory.data(), image.data.data(), plain_size, stream.data(), stream_length,
                  &payload);
  return PAYLOAD_HEADER_SIZE + stream_length;
}

std::uint32_t expand_payload(ImageRecord& image) {
  // The header is only read from a payload long enough to hold it and the stream's flags.
  if (image.data.size() < PAYLOAD_HEADER_SIZE + LZRW3A_FLAG_BYTES) {
    fatal_error(MSG_DECOMPRESS_ERROR);
  }
  return expand_payload(image, get_u32_be(image.data.data() + PLAIN_SIZE_OFFSET));
}

std::uint32_t expand_payload(ImageRecord& image, std::uint32_t expected_size) {
  const std::uint32_t payload_length = image_size(image);
  if (payload_length < PAYLOAD_HEADER_SIZE + LZRW3A_FLAG_BYTES) {
    fatal_error(MSG_DECOMPRESS_ERROR);
  }
  const std::uint32_t stream_length = payload_length - PAYLOAD_HEADER_SIZE;
  // No stream of this length can produce more: refuse before asking for the memory, so that a
  // small damaged or hostile file cannot make the tool claim gigabytes.
  if (expected_size > lzrw3a_max_expanded_size(stream_length)) {
    fatal_error(MSG_DECOMPRESS_ERROR);
  }
  Bytes plain = allocate_bytes(expected_size, MSG_DECOMPRESS_BUFFER_MEMORY);
  Bytes work_memory = allocate_bytes(WORK_MEMORY_SIZE, MSG_WORKING_BUFFER_MEMORY);

  std::uint32_t plain_length = 0;
  if (!lzrw3a_decompress(work_memory.data(), image.data.data() + PAYLOAD_HEADER_SIZE, stream_length,
                         plain.data(), expected_size, plain_length) ||
      plain_length != expected_size) {
    fatal_error(MSG_DECOMPRESS_ERROR);
  }
  image.data = std::move(plain);
  return payload_length;
}

}  // namespace travlok
