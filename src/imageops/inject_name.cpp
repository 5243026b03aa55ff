#include "imageops/inject_name.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>

#include "binimage/binary_header.hpp"
#include "common/error.hpp"
#include "common/file_io.hpp"
#include "common/image.hpp"
#include "common/messages.hpp"
#include "srec/srecord.hpp"
#include "srec/srecord_image.hpp"

namespace travlok {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads everything from the current position up to the length learnt when the file was opened,
// or, from a stream, up to its end.
Bytes read_rest(ByteSource& source, std::uint64_t file_length) {
  if (!source.seekable()) {
    constexpr std::size_t STEP = std::size_t{1} << 20;
    Bytes rest;
    for (;;) {
      const std::size_t filled = rest.size();
      reserve_bytes(rest, filled + STEP, MSG_NO_MEMORY_FOR_DESTINATION);
      rest.resize(filled + STEP);
      const std::size_t got = source.read(rest.data() + filled, STEP);
      rest.resize(filled + got);
      if (source.failed()) {
        fatal_error(MSG_REST_NOT_READ);
      }
      if (got < STEP) {
        return rest;
      }
    }
  }
  const std::uint64_t position = source.position();
  const std::uint64_t rest_length = file_length > position ? file_length - position : 0;
  Bytes rest = allocate_bytes(static_cast<std::size_t>(rest_length), MSG_NO_MEMORY_FOR_DESTINATION);
  if (source.read(rest.data(), rest.size()) < rest.size()) {
    fatal_error(MSG_REST_NOT_READ);
  }
  return rest;
}

// Replaces the file by the new head followed by the old rest. The file only changes at the
// commit, so a failure anywhere on the way leaves it as it was.
void rewrite_file(const std::string& path, const Bytes& head, const Bytes& rest) {
  OutputFile out(path);
  out.write(head, MSG_COULD_NOT_WRITE_DESTINATION);
  // Written out now, so that a failure here is reported as one of the head.
  out.flush(MSG_COULD_NOT_WRITE_DESTINATION);
  out.write(rest, MSG_REST_NOT_SAVED);
  out.commit(MSG_REST_NOT_SAVED);
}

void print_progress(std::string_view kind, std::string_view new_name, const std::string& path) {
  std::printf("Inject new name %.*s into %.*s file %s\n", static_cast<int>(new_name.size()),
              new_name.data(), static_cast<int>(kind.size()), kind.data(), path.c_str());
}

// Prints the progress line, and rewrites the file with the head that `renamed_head` makes from
// the start of `source` (the file, opened once), keeping the rest behind it.
void inject_name(ByteSource& source, const std::string& path, std::string_view new_name,
                 std::string_view kind, Bytes (*renamed_head)(ByteSource&, std::string_view)) {
  Bytes head;
  Bytes rest;
  {
    const std::uint64_t file_length = source.length();
    print_progress(kind, new_name, path);
    head = renamed_head(source, new_name);
    rest = read_rest(source, file_length);
    source.close();
  }
  rewrite_file(path, head, rest);
}

}  // namespace

Bytes renamed_srecord_head(ByteSource& source, std::string_view new_name) {
  // The line is taken as stored: the rest must start exactly behind its last byte.
  LineInput input(source, LineEnds::binary);
  SRecord header;
  read_srecord(header, input);
  if (header.type != '0') {
    fatal_error(MSG_HEADER_RECORD_EXPECTED);
  }
  const auto name_length = static_cast<std::uint8_t>(std::min(new_name.size(), HEADER_NAME_LIMIT));
  Bytes line;
  write_srecord('0', name_length, 0, bytes_of(new_name).data(), line);
  return line;
}

Bytes renamed_binary_head(ByteSource& source, std::string_view new_name) {
  BinaryHeader header;
  read_binary_header_start(source, header);
  read_binary_header_rest(source, header, HeaderChecksum::ignore);
  // A name longer than the one-byte length allows is cut to its first 255 bytes.
  header.name_length = static_cast<std::uint8_t>(std::min(new_name.size(), NAME_CAPACITY));
  std::copy_n(bytes_of(new_name).begin(), header.name_length, header.name.begin());
  Bytes head(MAX_BINARY_HEADER_SIZE);
  head.resize(put_binary_header(header, head.data()));
  return head;
}

void inject_name_srecord(const std::string& path, std::string_view new_name) {
  ByteSource source = ByteSource::open_file(path);
  inject_name(source, path, new_name, "S-record", renamed_srecord_head);
}

void inject_name_binary(const std::string& path, std::string_view new_name) {
  ByteSource source = ByteSource::open_file(path);
  inject_name(source, path, new_name, "binary", renamed_binary_head);
}

void inject_name_srecord_from(ByteSource& source, const std::string& path,
                              std::string_view new_name) {
  inject_name(source, path, new_name, "S-record", renamed_srecord_head);
}

void inject_name_binary_from(ByteSource& source, const std::string& path,
                             std::string_view new_name) {
  inject_name(source, path, new_name, "binary", renamed_binary_head);
}

}  // namespace travlok
