/*
 * Opens a file once and looks at its first byte without consuming it. It then loads the file with
 * the reader that byte names, so that reader starts at the file's first byte.
 */
#include "imageops/read_by_type.hpp"

#include "binimage/binary_image.hpp"
#include "common/error.hpp"
#include "common/file_io.hpp"
#include "srec/srecord_image.hpp"

namespace travlok {

TypedSource detect_file_type(const std::string& path) {
  TypedSource typed{ByteSource::open_file(path), 0};
  // Two bytes are asked for, not one, so a file holding nothing but a type byte is refused here.
  const auto head = typed.source.peek(2);
  if (head.size() < 2) {
    fatal_error(MSG_COULD_NOT_READ_SOURCE);
  }
  typed.type = static_cast<char>(head[0]);
  return typed;
}

SourceKind read_image_by_type(const std::string& path, ImageRecord& image,
                              std::string_view unsupported_message) {
  TypedSource typed = detect_file_type(path);
  switch (typed.type) {
    case 'B':
      return {typed.type, read_binary_image(typed.source, path, image)};
    case 'S':
      return {typed.type, read_srecord_image(typed.source, path, image)};
    default:
      fatal_error(unsupported_message);
  }
}

}  // namespace travlok
