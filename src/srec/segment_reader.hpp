// Parsing a large S-record file on several threads.
//
// The file is cut into segments of equal size. Helper threads parse the ordinary data lines of
// each segment, from the first line that begins in it to the first that begins in the next,
// into a buffer of their own, each segment as if it began a file. The image reader takes the
// segments in order: it takes one only where its own reading stands exactly at the segment's
// first line and its address chain continues into the segment's first address, so that the data
// is what reading line by line gives. Everything else (the header, a line that is not ordinary,
// a segment it cannot take) the image reader reads itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/file_io.hpp"
#include "common/image.hpp"
#include "srec/data_lines.hpp"
#include "srec/srecord.hpp"

namespace travlok {

// How a file is read: with `threads` helper threads and segments of `segment_size` bytes.
// Fewer than two threads, or a file of fewer than two segments, is read on one thread.
struct ParallelReading {
  unsigned threads = 0;
  std::uint64_t segment_size = 0;
};

// The processors of the machine, at most four (beyond that, taking the segments in order costs
// more than parsing them), and segments of 1 MiB.
ParallelReading default_parallel_reading();

class SegmentReader {
 public:
  // Starts the helpers on `source`, read in `mode`; `source` must be seekable and stay open
  // while the reader exists. Segment 0, which holds the header, is left to the image reader.
  SegmentReader(const ByteSource& source, LineEnds mode, ParallelReading settings);
  SegmentReader(const SegmentReader&) = delete;
  SegmentReader& operator=(const SegmentReader&) = delete;
  // Stops and joins the helpers.
  ~SegmentReader();

  // True when reading `source` with `settings` is worth helper threads.
  static bool worthwhile(const ByteSource& source, ParallelReading settings);

  // The first segment boundary after `position`: the image reader's own reading stops at the
  // first line that begins there or later, and offers that line's position to take().
  std::uint64_t boundary_after(std::uint64_t position) const;

  // When the lines from `position` on were parsed ahead and continue `chain`, appends their data
  // to `sink`, advances `chain` and returns the position behind them; else returns `position`.
  // `position` never decreases from one call to the next.
  std::uint64_t take(std::uint64_t position, AddressChain& chain, DataSink& sink);

 private:
  struct Segment {
    std::uint64_t index = 0;  // which segment the slot holds
    bool ready = false;
    std::uint64_t start = 0;  // offset of the first line taken
    std::uint64_t end = 0;    // offset behind the last line taken
    std::uint32_t first_address = 0;
    Bytes data;
  };

  void help() noexcept;
  void parse(std::uint64_t index, Segment& segment, Bytes& read_buffer) const;

  // A view of the whole source made on the reader's thread, from which the helpers make their
  // ranges without touching the reader's own source.
  const ByteSource whole_file_;
  LineEnds mode_;
  std::uint64_t segment_size_;
  std::uint64_t segment_count_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Segment> slots_;  // segment i lives in slot i % slots_.size()
  std::uint64_t next_to_parse_ = 1;
  std::uint64_t current_ = 0;  // the image reader is done with every segment before this one
  bool stopping_ = false;
  std::vector<std::thread> helpers_;  // last: they start once everything above exists
};

}  // namespace travlok
