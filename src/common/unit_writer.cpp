/*
 * Cuts the stream it takes into units of layout_.unit_size, encodes each into chunk_ and writes
 * chunk_ to out_ whenever it nears full. Units are encoded straight from the caller's bytes when
 * possible, and otherwise gathered in unit_ first. finish encodes the final short unit and writes
 * what remains. restart drops everything and rewinds out_ to start_.
 */
#include "common/unit_writer.hpp"

#include <algorithm>

#include "common/messages.hpp"

namespace travlok {

// Units per chunk are most_bytes rounded up to whole units, clamped to between 1 and
// units_per_chunk: most_bytes 10 with unit_size 4 gives 3, and 0 gives 1.
UnitWriter::UnitWriter(OutputFile& out, std::uint64_t start, UnitLayout layout,
                       std::uint64_t most_bytes)
    : out_(out),
      start_(start),
      layout_(layout),
      chunk_units_(static_cast<std::size_t>(std::clamp<std::uint64_t>(
          (most_bytes + layout.unit_size - 1) / layout.unit_size, 1, layout.units_per_chunk))) {}

void UnitWriter::take(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t unit_size = layout_.unit_size;
  while (count != 0) {
    // With no partial unit pending, whole units skip the copy into unit_.
    if (filled_ == 0 && count >= unit_size) {
      put_unit(bytes, unit_size);
      bytes += unit_size;
      count -= unit_size;
      continue;
    }
    if (unit_.empty()) {
      unit_.resize(unit_size);
    }
    const std::size_t part = std::min(count, unit_size - filled_);
    std::copy_n(bytes, part, unit_.begin() + static_cast<std::ptrdiff_t>(filled_));
    filled_ += part;
    bytes += part;
    count -= part;
    if (filled_ == unit_size) {
      put_unit(unit_.data(), unit_size);
      filled_ = 0;
    }
  }
}

void UnitWriter::restart() {
  used_ = 0;
  filled_ = 0;
  start_over();
  out_.rewind(start_);
}

// The last unit may be shorter than unit_size.
void UnitWriter::finish() {
  if (filled_ != 0) {
    put_unit(unit_.data(), filled_);
    filled_ = 0;
  }
  write_chunk();
}

void UnitWriter::put_unit(const std::uint8_t* bytes, std::size_t count) {
  if (chunk_.empty()) {
    chunk_ = allocate_bytes(chunk_units_ * layout_.encoded_size, MSG_NO_MEMORY_FOR_DESTINATION);
  }
  used_ = static_cast<std::size_t>(encode(bytes, count, chunk_.data() + used_) - chunk_.data());
  // Writes once less than one encoded_size remains, keeping room for the next unit.
  if (used_ > chunk_.size() - layout_.encoded_size) {
    write_chunk();
  }
}

void UnitWriter::write_chunk() {
  if (used_ != 0) {
    out_.write(std::span<const std::uint8_t>(chunk_.data(), used_));
    used_ = 0;
  }
}

}  // namespace travlok
