#include "srec/segment_reader.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

namespace travlok {

namespace {

constexpr unsigned MOST_THREADS = 4;
constexpr std::uint64_t SEGMENT_SIZE = std::uint64_t{1} << 20;
// Results a helper may hold ahead of the image reader, per helper.
constexpr std::size_t SLOTS_PER_HELPER = 2;

}  // namespace

ParallelReading default_parallel_reading() {
  return {std::min(std::thread::hardware_concurrency(), MOST_THREADS), SEGMENT_SIZE};
}

bool SegmentReader::worthwhile(const ByteSource& source, ParallelReading settings) {
  return settings.threads >= 2 && settings.segment_size > MAX_ORDINARY_LINE_BYTES &&
         source.seekable() && source.length() / 2 >= settings.segment_size;
}

SegmentReader::SegmentReader(const ByteSource& source, LineEnds mode, ParallelReading settings)
    : whole_file_(source.range(0, source.length())),
      mode_(mode),
      segment_size_(settings.segment_size),
      segment_count_((source.length() + settings.segment_size - 1) / settings.segment_size),
      slots_(SLOTS_PER_HELPER * settings.threads) {
  try {
    helpers_.reserve(settings.threads);
    for (unsigned i = 0; i < settings.threads; ++i) {
      helpers_.emplace_back([this] { help(); });
    }
  } catch (const std::exception&) {
    // Fewer helpers than asked for still parse every segment; with none, the reader reads the
    // whole file itself.
  }
}

SegmentReader::~SegmentReader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  for (auto& helper : helpers_) {
    helper.join();
  }
}

std::uint64_t SegmentReader::boundary_after(std::uint64_t position) const {
  return (position / segment_size_ + 1) * segment_size_;
}

void SegmentReader::help() noexcept {
  Bytes read_buffer;
  for (;;) {
    std::uint64_t index = 0;
    Segment* segment = nullptr;
    {
      std::unique_lock lock(mutex_);
      // Segment i may reuse the slot of segment i - slots_.size() once the reader is past it.
      changed_.wait(lock, [&] {
        return stopping_ || next_to_parse_ >= segment_count_ ||
               next_to_parse_ < current_ + slots_.size();
      });
      if (stopping_ || next_to_parse_ >= segment_count_) {
        return;
      }
      index = next_to_parse_++;
      segment = &slots_[index % slots_.size()];
      segment->index = index;
      segment->ready = false;
    }
    try {
      parse(index, *segment, read_buffer);
    } catch (...) {
      // Whatever went wrong (memory, most likely), the reader reads this segment itself.
      segment->start = segment->end = 0;
    }
    const std::lock_guard lock(mutex_);
    segment->ready = true;
    changed_.notify_all();
  }
}

void SegmentReader::parse(std::uint64_t index, Segment& segment, Bytes& read_buffer) const {
  segment.start = segment.end = 0;
  segment.data.clear();
  const std::uint64_t boundary = index * segment_size_;
  const std::uint64_t next_boundary = boundary + segment_size_;
  // From the byte before the boundary, so that a line beginning right at it is found, to the end
  // of the longest ordinary line that can begin before the next boundary.
  ByteSource part = whole_file_.range(boundary - 1, segment_size_ + 1 + MAX_ORDINARY_LINE_BYTES,
                                      std::move(read_buffer));
  // Whichever way this ends, the buffer goes back for the next segment.
  struct GiveBack {
    ByteSource& part;
    Bytes& buffer;
    ~GiveBack() { buffer = part.release_buffer(); }
  } give_back{part, read_buffer};

  // The segment's first line begins behind the first LF.
  for (;;) {
    const auto window = part.peek(std::size_t{64} << 10);
    if (window.empty()) {
      return;
    }
    const void* found = std::memchr(window.data(), '\n', window.size());
    if (found != nullptr) {
      part.consume(
          static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - window.data()) + 1);
      break;
    }
    part.consume(window.size());
  }
  const std::uint64_t start = part.position();
  if (start >= next_boundary) {
    return;
  }

  segment.data.reserve(static_cast<std::size_t>(segment_size_ + MAX_ORDINARY_LINE_BYTES) / 2);
  DataSink sink(segment.data);
  AddressChain chain;
  // The first line alone first: its address is what the reader's chain must continue with. A
  // first address of NO_LOAD_ADDRESS would leave the chain open, so the segment ends there.
  read_ordinary_lines(part, mode_, chain, sink, start + 1);
  segment.first_address = chain.load_address;
  if (chain.load_address != NO_LOAD_ADDRESS) {
    read_ordinary_lines(part, mode_, chain, sink, next_boundary);
  }
  sink.flush();
  segment.start = start;
  segment.end = part.position();
}

std::uint64_t SegmentReader::take(std::uint64_t position, AddressChain& chain, DataSink& sink) {
  const std::uint64_t index = position / segment_size_;
  Segment* segment = nullptr;
  {
    std::unique_lock lock(mutex_);
    if (index > current_) {
      current_ = index;
      changed_.notify_all();
    }
    // Only the first line of a segment can begin within one line's length of its boundary.
    if (index == 0 || index >= segment_count_ || helpers_.empty() ||
        position - index * segment_size_ > MAX_ORDINARY_LINE_BYTES) {
      return position;
    }
    segment = &slots_[index % slots_.size()];
    changed_.wait(lock, [&] { return segment->index == index && segment->ready; });
  }
  // The slot stays as it is until the reader moves past this segment.
  if (segment->start != position || segment->end == segment->start ||
      chain.load_address == NO_LOAD_ADDRESS || segment->first_address == NO_LOAD_ADDRESS ||
      segment->first_address != chain.load_address + chain.size) {
    return position;
  }
  sink.append(segment->data.data(), segment->data.size());
  chain.size += static_cast<std::uint32_t>(segment->data.size());
  return segment->end;
}

}  // namespace travlok
