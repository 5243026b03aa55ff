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
inline constexpr std::uint32_t NO_LOAD_ADDRESS = 0xFFFFFFFF;

// Loads the S-record file at `path` into `image`, printing "Reading S-record file <path>", and
// expands a compressed payload. Returns the stored payload size for a compressed file, else 0.
std::uint32_t read_srecord_image(const std::string& path, ImageRecord& image);

// The part of the reader after the progress line: reads the records from `input` into `image`
// and expands a compressed payload. `data_capacity` is the room reserved for the data (half the
// source's length). Used by read_srecord_image and directly on bytes in memory.
std::uint32_t read_srecord_records(LineInput& input, std::uint64_t data_capacity,
                                   ImageRecord& image);

// Writes `image` as an S-record file at `path`, printing "Writing [compressed ]SREC file <path>",
// compressed when `compress` is set. Consumes the image's data.
void write_srecord_image(const std::string& path, ImageRecord& image, bool compress);

// Formats the whole S-record file for `image` (uncompressed) into `out`; the writer's layout.
void format_srecord_image(const ImageRecord& image, Bytes& out);

}  // namespace travlok
