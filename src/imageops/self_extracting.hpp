// Building a self-extracting Quenor image: boot image, size prefix, LZRW3-A stream of the OS.
#pragma once

#include <string>

namespace travlok {

// `format` 'S' writes an S-record file, anything else a binary image file.
void build_self_extracting_image(const std::string& boot_path, const std::string& os_path,
                                 const std::string& destination_path, char format);

}  // namespace travlok
