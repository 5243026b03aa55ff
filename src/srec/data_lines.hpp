// Bulk reading of ordinary S-record data lines for the image reader.
//
// An ordinary line is a type '1', '2' or '3' record of digits only, with a correct checksum,
// ending in LF or CR LF within MAX_LINE_LENGTH characters. Such lines are parsed straight from a
// source's buffer; anything else is left to read_srecord, so that every result and message is
// that of reading line by line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/file_io.hpp"
#include "common/image.hpp"
#include "srec/srecord.hpp"

namespace travlok {

inline constexpr std::uint32_t NO_LOAD_ADDRESS = 0xFFFFFFFF;
// The most bytes that an ordinary line takes in a file, its CR LF included.
inline constexpr std::size_t MAX_ORDINARY_LINE_BYTES = MAX_LINE_LENGTH + 1;

// The contiguity rule for data records. The first record sets the load address; while it is
// still NO_LOAD_ADDRESS (a first record at 0xFFFFFFFF), the next record sets it again.
struct AddressChain {
  std::uint32_t load_address = NO_LOAD_ADDRESS;
  std::uint32_t size = 0;  // data bytes so far, modulo 2^32 as the address check counts them

  bool accepts(std::uint32_t address) {
    if (load_address == NO_LOAD_ADDRESS) {
      load_address = address;
      return true;
    }
    return address == load_address + size;
  }
};

// Data bytes collected from the lines, handed to a buffer in large pieces.
class DataSink {
 public:
  explicit DataSink(Bytes& data) : data_(data) {}
  DataSink(const DataSink&) = delete;
  DataSink& operator=(const DataSink&) = delete;
  ~DataSink() = default;

  // Room for one line's data bytes; commit() makes them part of the data.
  std::uint8_t* room() {
    if (used_ + SRECORD_DATA_CAPACITY > pending_.size()) {
      flush();
    }
    return pending_.data() + used_;
  }
  void commit(std::size_t count) { used_ += count; }

  // Appends `count` bytes behind everything so far.
  void append(const std::uint8_t* bytes, std::size_t count) {
    flush();
    data_.insert(data_.end(), bytes, bytes + count);
  }

  void flush() {
    data_.insert(data_.end(), pending_.begin(), pending_.begin() + used_);
    used_ = 0;
  }

 private:
  Bytes& data_;
  std::array<std::uint8_t, 32768> pending_;
  std::size_t used_ = 0;
};

// Takes ordinary data lines from `source`, which stands at the start of a line, for as long as
// `chain` accepts their addresses; their data goes to `sink`. Leaves `source` at the start of the
// first line not taken.
void read_ordinary_lines(ByteSource& source, LineEnds mode, AddressChain& chain, DataSink& sink);

}  // namespace travlok
