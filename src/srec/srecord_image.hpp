// Whole S-record image files: one header record, contiguous data records, one end record.
#pragma once

#include <cstdint>
#include <string>

#include "common/file_io.hpp"
#include "common/image.hpp"
#include "srec/srecord.hpp"

namespace travlok {

inline constexpr std::size_t DATA_BYTES_PER_LINE = 21;
inline constexpr std::size_t HEADER_NAME_LIMIT = 12;

// Loads the S-record file at `path` (read as text) into `image`, printing "Reading S-record file
// <path>", and expands a compressed payload (data beginning with "PZ"). Returns the stored
// payload size for a compressed file, else 0. The file is closed before the expansion.
std::uint32_t read_srecord_image(const std::string& path, ImageRecord& image);
// The same, reading from `source`, opened from `path` and not yet read from.
std::uint32_t read_srecord_image(ByteSource& source, const std::string& path, ImageRecord& image);

// The part of the reader after the progress line: reads the records from `input` into `image`,
// closes the input's source after the end record and expands a compressed payload; the result
// is read_srecord_image's. `data_capacity` is the room reserved for the data (half the source's
// length), reserved without being touched so that memory is spent only as data arrives.
//
// Ordinary data lines are parsed in bulk straight from the source's buffer; any line that is not
// plainly well formed goes through read_srecord, so results and messages are those of reading
// line by line.
std::uint32_t read_srecord_records(LineInput& input, std::uint64_t data_capacity,
                                   ImageRecord& image);

// Writes `image` as an S-record file at `path`, printing "Writing [compressed ]SREC file <path>"
// before the destination is created, compressed when `compress` is set. The destination is
// replaced only once the whole file has been written; every failed write ends with "Could not
// write to destination file" and leaves a previous destination as it was. Consumes the image's
// data.
void write_srecord_image(const std::string& path, ImageRecord& image, bool compress);

}  // namespace travlok
