#include "common/chunk_writer.hpp"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "common/error.hpp"

namespace travlok {

namespace {

// Chunks travel from the maker to the writer through two buffers. The maker fills buffer
// i % 2 only after chunk i - 2, which used it before, has been written; until then the writer
// alone touches it.
class ChunkHandoff {
 public:
  explicit ChunkHandoff(OutputFile& out) : out_(out), writer_([this] { write_loop(); }) {}
  ChunkHandoff(const ChunkHandoff&) = delete;
  ChunkHandoff& operator=(const ChunkHandoff&) = delete;
  ~ChunkHandoff() { stop(); }

  // The buffer for chunk `index`, as soon as the writer no longer needs it. Ends with
  // the failure of an earlier write instead, if there was one.
  Bytes& buffer_for(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_ + 2 > index || failure_; });
    throw_failure(lock);
    return buffers_[index % 2];
  }

  // Hands the first `length` bytes of the latest buffer to the writer.
  void submit(std::size_t length) {
    const std::lock_guard lock(mutex_);
    lengths_[submitted_ % 2] = length;
    ++submitted_;
    changed_.notify_all();
  }

  // Waits until every submitted chunk is written; ends with the failure of any of them.
  void finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_ == submitted_ || failure_; });
    throw_failure(lock);
  }

 private:
  void write_loop() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return submitted_ > written_ || stopping_; });
        if (submitted_ == written_) {
          return;
        }
        index = written_;
      }
      try {
        out_.write(std::span<const std::uint8_t>(buffers_[index % 2].data(), lengths_[index % 2]));
      } catch (const std::exception& error) {
        const std::lock_guard lock(mutex_);
        failure_ = error.what();
        changed_.notify_all();
        return;
      }
      const std::lock_guard lock(mutex_);
      ++written_;
      changed_.notify_all();
    }
  }

  void throw_failure(std::unique_lock<std::mutex>& lock) {
    if (failure_) {
      const std::string message = *failure_;
      lock.unlock();
      stop();
      fatal_error(message);
    }
  }

  void stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (writer_.joinable()) {
      writer_.join();
    }
  }

  OutputFile& out_;
  std::array<Bytes, 2> buffers_;
  std::array<std::size_t, 2> lengths_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t submitted_ = 0;  // chunks handed to the writer
  std::size_t written_ = 0;    // chunks the writer has finished
  std::optional<std::string> failure_;
  bool stopping_ = false;
  std::thread writer_;  // last: starts once everything it uses exists
};

}  // namespace

void write_chunks(OutputFile& out, std::size_t chunk_count,
                  const std::function<std::size_t(std::size_t index, Bytes& chunk)>& make_chunk) {
  const auto write_here = [&] {
    Bytes chunk;
    for (std::size_t index = 0; index < chunk_count; ++index) {
      const std::size_t length = make_chunk(index, chunk);
      out.write(std::span<const std::uint8_t>(chunk.data(), length));
    }
  };
  if (chunk_count <= 1 || std::thread::hardware_concurrency() < 2) {
    write_here();
    return;
  }
  std::optional<ChunkHandoff> started;
  try {
    started.emplace(out);
  } catch (const std::system_error&) {
    // No thread to be had: the same chunks, written one after the other.
    write_here();
    return;
  }
  ChunkHandoff& handoff = *started;
  for (std::size_t index = 0; index < chunk_count; ++index) {
    handoff.submit(make_chunk(index, handoff.buffer_for(index)));
  }
  handoff.finish();
}

}  // namespace travlok
