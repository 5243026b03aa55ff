#include "imageops/self_extracting.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "binimage/binary_image.hpp"
#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "common/image.hpp"
#include "common/messages.hpp"
#include "imageops/read_by_type.hpp"
#include "lzrw/lzrw3a.hpp"
#include "srec/srecord_image.hpp"

namespace travlok {

namespace {

// Marks that every Quenor image carries in its data: the signature word 0x400 at offset 4, and
// the patch word at offset 964, zero in a boot image and set in an OS image.
constexpr std::size_t SIGNATURE_OFFSET = 4;
constexpr std::uint32_t SIGNATURE = 0x400;
constexpr std::size_t PATCH_OFFSET = 964;
constexpr std::size_t WORD_SIZE = 4;
// An image shorter than this cannot hold the patch word and is no Quenor image.
constexpr std::size_t MIN_QUENOR_SIZE = PATCH_OFFSET + WORD_SIZE;
// K and U in front of the stream.
constexpr std::size_t SIZE_PREFIX = 8;

// Every test first makes sure the word lies within the data, so a short image is refused before
// anything beyond it is looked at.
bool has_signature(const ImageRecord& image) {
  return image.data.size() >= MIN_QUENOR_SIZE &&
         get_u32_be(image.data.data() + SIGNATURE_OFFSET) == SIGNATURE;
}

bool patch_word_is_zero(const ImageRecord& image) {
  return image.data.size() >= MIN_QUENOR_SIZE && get_u32_be(image.data.data() + PATCH_OFFSET) == 0;
}

bool patch_word_is_set(const ImageRecord& image) {
  return image.data.size() >= MIN_QUENOR_SIZE && get_u32_be(image.data.data() + PATCH_OFFSET) != 0;
}

}  // namespace

void build_self_extracting_image(const std::string& boot_path, const std::string& os_path,
                                 const std::string& destination_path, char format) {
  ImageRecord boot;
  read_image_by_type(boot_path, boot, MSG_UNSUPPORTED_BOOT_FILE);
  ImageRecord os;
  read_image_by_type(os_path, os, MSG_UNSUPPORTED_QUENOR_FILE);

  if (!has_signature(boot) || !has_signature(os) || !patch_word_is_zero(boot) ||
      !patch_word_is_set(os)) {
    fatal_error(MSG_NOT_QUENOR);
  }
  std::copy_n(os.data.begin() + PATCH_OFFSET, WORD_SIZE, boot.data.begin() + PATCH_OFFSET);

  std::printf("Compress %s\n", os_path.c_str());
  const std::uint32_t os_size = image_size(os);
  Bytes stream =
      allocate_bytes(std::size_t{os_size} + LZRW3A_MAX_OVERHEAD, MSG_COMPRESS_BUFFER_MEMORY);
  Bytes work_memory = allocate_bytes(WORK_MEMORY_SIZE, MSG_WORKING_BUFFER_MEMORY);
  std::uint32_t stream_length = 0;
  lzrw3a_compress(work_memory.data(), os.data.data(), os_size, stream.data(), stream_length);
  // Released before the result is allocated, so that the peak stays at boot + stream + result.
  os.data = Bytes();
  work_memory = Bytes();

  ImageRecord result;
  set_name(result, destination_path);
  result.load_address = boot.load_address;
  result.entry_address = boot.entry_address;
  const std::uint64_t result_size = std::uint64_t{image_size(boot)} + SIZE_PREFIX + stream_length;
  // The formats count image bytes in 32 bits; a larger result could not be stored.
  if (result_size > std::numeric_limits<std::uint32_t>::max()) {
    fatal_error(MSG_NO_MEMORY_FOR_DESTINATION);
  }
  result.data =
      allocate_bytes(static_cast<std::size_t>(result_size), MSG_NO_MEMORY_FOR_DESTINATION);
  std::uint8_t* out = result.data.data();
  out = std::copy(boot.data.begin(), boot.data.end(), out);
  put_u32_be(out, stream_length);
  put_u32_be(out + 4, os_size);
  std::copy_n(stream.begin(), stream_length, out + SIZE_PREFIX);
  boot.data = Bytes();
  stream = Bytes();

  if (format == 'S') {
    write_srecord_image(destination_path, result, false);
  } else {
    write_binary_image(destination_path, result, false);
  }
}

}  // namespace travlok
