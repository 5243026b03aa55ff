/*
 * Each conversion loads the whole file into an ImageRecord with one reader and writes it with one
 * writer. The first two go from one format to the other and take a source already opened and
 * typed. The last two open and type the source themselves, and write the compressed form of the
 * format asked for, whatever the source's type.
 */
#include "binimage/binary_image.hpp"
#include "common/image.hpp"
#include "front/commands.hpp"
#include "imageops/read_by_type.hpp"
#include "srec/srecord_image.hpp"

namespace travlok {

void binary_to_srecord(ByteSource& source, const std::string& source_path,
                       const std::string& destination, bool compress) {
  ImageRecord image;
  read_binary_image(source, source_path, image);
  write_srecord_image(destination, image, compress);
}

void srecord_to_binary(ByteSource& source, const std::string& source_path,
                       const std::string& destination, bool compress) {
  ImageRecord image;
  read_srecord_image(source, source_path, image);
  write_binary_image(destination, image, compress);
}

void convert_to_compressed_srecord(const std::string& source, const std::string& destination) {
  ImageRecord image;
  read_image_by_type(source, image);
  write_srecord_image(destination, image, true);
}

void convert_to_compressed_binary(const std::string& source, const std::string& destination) {
  ImageRecord image;
  read_image_by_type(source, image);
  write_binary_image(destination, image, true);
}

}  // namespace travlok
