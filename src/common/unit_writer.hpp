// Writing a stream of bytes as fixed-size units, each encoded into a chunk buffer that goes out
// when full: the binary image's checked blocks and the S-record file's data lines, written from
// a whole buffer or from a payload as it is being compressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/file_io.hpp"
#include "common/image.hpp"
#include "common/stream_drain.hpp"

namespace travlok {

// How a unit writer lays out its units.
struct UnitLayout {
  std::size_t unit_size;        // bytes per unit; the last unit may be shorter
  std::size_t encoded_size;     // the most bytes one unit takes once encoded
  std::size_t units_per_chunk;  // units encoded before the chunk is written out
};

// Cuts the stream it takes into units, has encode() put each into the chunk buffer, and writes
// the chunk out whenever another unit might not fit. Whole units are encoded straight from the
// bytes taken; only a unit split between two stretches is gathered first.
class UnitWriter : public StreamDrain {
 public:
  // The units start at `start` in the file. `most_bytes` bounds the stream's length and sizes
  // the chunk buffer of a small one.
  UnitWriter(OutputFile& out, std::uint64_t start, UnitLayout layout, std::uint64_t most_bytes);
  UnitWriter(const UnitWriter&) = delete;
  UnitWriter& operator=(const UnitWriter&) = delete;

  void take(const std::uint8_t* bytes, std::size_t count) override;
  // Drops what was written from the start of the units on, and starts over there.
  void restart() override;
  // Encodes the last, shorter unit and writes out the rest.
  void finish();

 protected:
  ~UnitWriter() = default;
  // Puts one unit of `count` bytes (at most unit_size) at `destination`; returns the end.
  virtual std::uint8_t* encode(const std::uint8_t* bytes, std::size_t count,
                               std::uint8_t* destination) = 0;
  // Called by restart(), for encoders that keep a state (such as an address).
  virtual void start_over() {}

 private:
  void put_unit(const std::uint8_t* bytes, std::size_t count);
  void write_chunk();

  OutputFile& out_;
  std::uint64_t start_;
  UnitLayout layout_;
  std::size_t chunk_units_;
  Bytes chunk_;
  std::size_t used_ = 0;
  Bytes unit_;
  std::size_t filled_ = 0;
};

}  // namespace travlok
