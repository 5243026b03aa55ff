// Large outputs made in chunks: formatting on one thread, writing on another.
#pragma once

#include <cstddef>
#include <functional>

#include "common/file_io.hpp"
#include "common/image.hpp"

namespace travlok {

// Writes `chunk_count` chunks to `out` in order. `make_chunk(index, chunk)` puts the bytes of
// chunk `index` at the start of `chunk` and returns their number; `chunk` is a reused buffer that
// keeps its size and contents from its last use, so that it need be grown only once. With more than
// one chunk and more than one processor, the chunks are made on the calling thread while a second
// thread writes the ones made before, so that formatting and the kernel's copying overlap; two
// chunk buffers are in use then.
//
// A failed write ends with its OutputFile message once the writing thread has stopped; an
// exception from `make_chunk` also stops that thread before it passes on. `out` must not be used
// by anyone else until write_chunks returns.
void write_chunks(OutputFile& out, std::size_t chunk_count,
                  const std::function<std::size_t(std::size_t index, Bytes& chunk)>& make_chunk);

}  // namespace travlok
