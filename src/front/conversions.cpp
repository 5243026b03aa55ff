#include "binimage/binary_image.hpp"
#include "common/error.hpp"
#include "common/image.hpp"
#include "front/commands.hpp"
#include "srec/srecord_image.hpp"

namespace travlok {

namespace {

// Loads a source of either kind, chosen by its type byte.
void read_any_image(const std::string& source, ImageRecord& image) {
  switch (detect_file_type(source)) {
    case 'B':
      read_binary_image(source, image);
      break;
    case 'S':
      read_srecord_image(source, image);
      break;
    default:
      fatal_error("Unsupported file type");
  }
}

}  // namespace

void binary_to_srecord(const std::string& source, const std::string& destination, bool compress) {
  ImageRecord image;
  read_binary_image(source, image);
  write_srecord_image(destination, image, compress);
}

void srecord_to_binary(const std::string& source, const std::string& destination, bool compress) {
  ImageRecord image;
  read_srecord_image(source, image);
  write_binary_image(destination, image, compress);
}

void convert_to_compressed_srecord(const std::string& source, const std::string& destination) {
  ImageRecord image;
  read_any_image(source, image);
  write_srecord_image(destination, image, true);
}

void convert_to_compressed_binary(const std::string& source, const std::string& destination) {
  ImageRecord image;
  read_any_image(source, image);
  write_binary_image(destination, image, true);
}

}  // namespace travlok
