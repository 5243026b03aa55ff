// Replacing the name stored in an existing file, keeping everything behind its header.
#pragma once

#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "common/image.hpp"

namespace travlok {

// Prints "Inject new name <name> into S-record|binary file <path>" once the file is open, and
// replaces the file's header by one carrying `new_name`, keeping every byte behind the header.
// The file changes only once the whole new file has been written.
void inject_name_srecord(const std::string& path, std::string_view new_name);
void inject_name_binary(const std::string& path, std::string_view new_name);
// The same, reading the file from `source`, already opened from `path` and not yet read from.
void inject_name_srecord_from(ByteSource& source, const std::string& path,
                              std::string_view new_name);
void inject_name_binary_from(ByteSource& source, const std::string& path,
                             std::string_view new_name);

// The header that replaces the one at the start of `source`, which is left at the first byte
// kept as it is: the S0 line with the first 12 bytes of the name, or the binary header with the
// first 255 bytes of the name, its other fields as stored and a fresh checksum (the stored one is
// not verified: injecting a name is also the way to repair a damaged header). Ends the command
// with the reader's message for a header that cannot be read.
Bytes renamed_srecord_head(ByteSource& source, std::string_view new_name);
Bytes renamed_binary_head(ByteSource& source, std::string_view new_name);

}  // namespace travlok
