// A stream of bytes handed over in order as it is produced, so that its producer (the
// compressor) need not know where it goes nor keep it whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace travlok {

// Takes a stream in order, stretch by stretch, as it is produced.
class StreamDrain {
 public:
  // The stream taken so far is void; it is taken again from its first byte.
  virtual void restart() = 0;
  // The next `count` bytes of the stream.
  virtual void take(const std::uint8_t* bytes, std::size_t count) = 0;

 protected:
  StreamDrain() = default;
  StreamDrain(const StreamDrain&) = default;
  StreamDrain& operator=(const StreamDrain&) = default;
  ~StreamDrain() = default;
};

}  // namespace travlok
