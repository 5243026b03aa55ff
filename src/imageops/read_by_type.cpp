#include "imageops/read_by_type.hpp"

#include "binimage/binary_image.hpp"
#include "common/error.hpp"
#include "common/file_io.hpp"
#include "srec/srecord_image.hpp"

namespace travlok {

char detect_file_type(const std::string& path) {
  ByteSource source = ByteSource::open_file(path);
  std::uint8_t type[2] = {};
  if (source.read(type, 2) < 2) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  return static_cast<char>(type[0]);
}

SourceKind read_image_by_type(const std::string& path, ImageRecord& image,
                              std::string_view unsupported_message) {
  const char type = detect_file_type(path);
  switch (type) {
    case 'B':
      return {type, read_binary_image(path, image)};
    case 'S':
      return {type, read_srecord_image(path, image)};
    default:
      fatal_error(unsupported_message);
  }
}

}  // namespace travlok
