// Every message the tool ends a command with, in one place. Each is printed as "Error: <message>".
#pragma once

#include <string_view>

namespace travlok {

// Command line and source types.
inline constexpr std::string_view MSG_WRONG_ARGUMENT_COUNT = "Wrong number of arguments";
// Being inline constexpr, each text has a single definition shared by every file that includes
// this header.
inline constexpr std::string_view MSG_UNSUPPORTED_FILE_TYPE = "Unsupported file type";

// Files.
inline constexpr std::string_view MSG_COULD_NOT_OPEN_SOURCE = "Could not open source file";
// This is separate from the open failure above, so a file that opens but then fails to read gets
// its own text.
inline constexpr std::string_view MSG_COULD_NOT_READ_SOURCE = "Could not read from source file";
inline constexpr std::string_view MSG_COULD_NOT_CREATE_DESTINATION =
    "Could not create destination file";
inline constexpr std::string_view MSG_COULD_NOT_WRITE_DESTINATION =
    "Could not write to destination file";
// Each text here is a string_view of a string literal, which lives for the whole program. It can
// therefore be passed as the failure_message of allocate_bytes or reserve_bytes.
inline constexpr std::string_view MSG_NO_MEMORY_FOR_DESTINATION =
    "Not enough memory for destination buffer";

// S-record lines and files.
inline constexpr std::string_view MSG_UNEXPECTED_END_OF_FILE = "Unexpected end of file";
inline constexpr std::string_view MSG_SRECORD_FORMAT_MISMATCH = "S-record format mismatch";
inline constexpr std::string_view MSG_HEX_DIGIT_EXPECTED = "Hexadecimal digit expected";
inline constexpr std::string_view MSG_SRECORD_CHECKSUM_MISMATCH = "S-record checksum mismatch";
inline constexpr std::string_view MSG_HEADER_RECORD_EXPECTED = "Header record (S0) expected";
inline constexpr std::string_view MSG_UNEXPECTED_SRECORD_TYPE = "Unexpected S-record type";
inline constexpr std::string_view MSG_CONTINUOUS_ADDRESSES_EXPECTED =
    "Continuous address values expected";
inline constexpr std::string_view MSG_NO_DATA = "S-record file contains no data";

// Binary image files.
inline constexpr std::string_view MSG_UNSUPPORTED_BINARY_TYPE = "Unsupported Binary type";
// These texts are printed exactly as written after the "Error: " prefix, so their wording and
// punctuation are part of the output.
inline constexpr std::string_view MSG_HEADER_CRC_ERROR = "CRC error in header of sourcefile!";
inline constexpr std::string_view MSG_CRC_ERROR = "CRC error in sourcefile!";

// Compression.
inline constexpr std::string_view MSG_COMPRESS_BUFFER_MEMORY =
    "Not enough memory to compress buffer";
// This, like the neighbouring memory texts, has the same string_view type that allocate_bytes and
// reserve_bytes take for their failure message.
inline constexpr std::string_view MSG_DECOMPRESS_BUFFER_MEMORY =
    "Not enough memory for decompress buffer";
inline constexpr std::string_view MSG_WORKING_BUFFER_MEMORY =
    "Not enough memory for working buffer";
inline constexpr std::string_view MSG_DECOMPRESS_ERROR = "Error while decompressing data";

// Name injection.
inline constexpr std::string_view MSG_REST_NOT_READ = "File could not be read completely";
// This pairs with the read text above: one for reading the rest of a file, one for saving it.
inline constexpr std::string_view MSG_REST_NOT_SAVED = "File could not be saved completely";

// Self-extracting images.
inline constexpr std::string_view MSG_UNSUPPORTED_BOOT_FILE = "Unsupported file type for boot file";
inline constexpr std::string_view MSG_UNSUPPORTED_QUENOR_FILE =
    "Unsupported file type for quenor file";
// Unlike the other texts, this one begins in lower case, and it is printed that way.
inline constexpr std::string_view MSG_NOT_QUENOR = "the source files are no valid quenor files";

}  // namespace travlok
