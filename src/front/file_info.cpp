#include <cstdio>
#include <cstring>

#include "common/image.hpp"
#include "front/commands.hpp"
#include "imageops/read_by_type.hpp"

namespace travlok {

void show_file_info(const std::string& path) {
  ImageRecord image;
  const auto [type, stored_size] = read_image_by_type(path, image);

  // The name is printed as a terminated string would be: a zero byte ends it.
  const auto* name = reinterpret_cast<const char*>(image.name.data());
  const std::size_t shown = strnlen(name, image.name_length);

  std::fputs("File information:\n-----------------\nContained filename: ", stdout);
  std::fwrite(name, 1, shown, stdout);
  std::fputs("\n", stdout);
  if (type == 'B') {
    std::fputs(
        stored_size != 0 ? "Filetype: compressed binary\n" : "Filetype: uncompressed binary\n",
        stdout);
  } else {
    std::fputs(
        stored_size != 0 ? "Filetype: compressed S-Record\n" : "Filetype: uncompressed S-Record\n",
        stdout);
  }
  // Sizes print as signed decimal numbers, as the report always has.
  if (stored_size != 0) {
    std::printf("Compressed size: %d Bytes\n", static_cast<int>(stored_size));
  }
  std::printf("Uncompressed size: %d Bytes\n", static_cast<int>(image_size(image)));
  std::printf("Load address: 0x%X\n", static_cast<unsigned>(image.load_address));
  std::printf("Entry address: 0x%X\n\n", static_cast<unsigned>(image.entry_address));
}

}  // namespace travlok
