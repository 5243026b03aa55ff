// Telling the two kinds of source apart by their first byte, and loading either kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "common/image.hpp"
#include "common/messages.hpp"

namespace travlok {

// A source opened once, and its first byte: 'B' binary image, 'S' S-record. The type byte is
// looked at without being consumed: the reader reads the source from its start. A file of fewer
// than two bytes ends the command with "Could not read from source file".
struct TypedSource {
  ByteSource source;
  char type;
};
TypedSource detect_file_type(const std::string& path);

// What read_image_by_type found: the source's type byte and the reader's result (the stored
// payload size of a compressed file, else 0).
struct SourceKind {
  char type;
  std::uint32_t stored_size;
};

// Loads a source of either kind with the reader its type byte names; any other type ends the
// command with `unsupported_message`.
SourceKind read_image_by_type(const std::string& path, ImageRecord& image,
                              std::string_view unsupported_message = MSG_UNSUPPORTED_FILE_TYPE);

}  // namespace travlok
