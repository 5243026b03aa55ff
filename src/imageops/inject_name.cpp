#include "imageops/inject_name.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "binimage/binary_image.hpp"
#include "binimage/checked_block.hpp"
#include "common/error.hpp"
#include "common/file_io.hpp"
#include "common/image.hpp"
#include "common/messages.hpp"
#include "srec/srecord.hpp"
#include "srec/srecord_image.hpp"

namespace travlok {

namespace {

// Bytes of a binary header after the name: load address, data size, entry address and, for a
// compressed image, the uncompressed size. Copied as stored, never interpreted.
constexpr std::size_t PLAIN_FIELDS_SIZE = 12;
constexpr std::size_t COMPRESSED_FIELDS_SIZE = 16;
constexpr std::size_t CHECKSUM_SIZE = 2;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads everything from the current position up to the length learnt when the file was opened.
Bytes read_rest(ByteSource& source, std::uint64_t file_length) {
  const std::uint64_t position = source.position();
  const std::uint64_t rest_length = file_length > position ? file_length - position : 0;
  Bytes rest = allocate_bytes(static_cast<std::size_t>(rest_length), MSG_NO_MEMORY_FOR_DESTINATION);
  if (source.read(rest.data(), rest.size()) < rest.size()) {
    fatal_error(MSG_REST_NOT_READ);
  }
  return rest;
}

// Replaces the file by the new header followed by the old rest. The file only changes at the
// commit, so a failure anywhere on the way leaves it as it was.
void rewrite_file(const std::string& path, std::span<const std::uint8_t> header, bool checked,
                  const Bytes& rest) {
  OutputFile out(path);
  if (checked) {
    write_checked_block(header.data(), static_cast<std::uint32_t>(header.size()), out);
  } else {
    out.write(header, MSG_COULD_NOT_WRITE_DESTINATION);
  }
  // Written out now, so that a failure here is reported as one of the header.
  out.flush(MSG_COULD_NOT_WRITE_DESTINATION);
  out.write(rest, MSG_REST_NOT_SAVED);
  out.commit(MSG_REST_NOT_SAVED);
}

void print_progress(std::string_view kind, std::string_view new_name, const std::string& path) {
  std::printf("Inject new name %.*s into %.*s file %s\n", static_cast<int>(new_name.size()),
              new_name.data(), static_cast<int>(kind.size()), kind.data(), path.c_str());
}

}  // namespace

void inject_name_srecord(const std::string& path, std::string_view new_name) {
  Bytes rest;
  {
    ByteSource source = ByteSource::open_file(path);
    const std::uint64_t file_length = source.length();
    print_progress("S-record", new_name, path);

    // The line is taken as stored: the rest must start exactly behind its last byte.
    LineInput input(source, LineEnds::binary);
    SRecord header;
    read_srecord(header, input);
    if (header.type != '0') {
      fatal_error(MSG_HEADER_RECORD_EXPECTED);
    }
    rest = read_rest(source, file_length);
  }

  const auto name_length = static_cast<std::uint8_t>(std::min(new_name.size(), HEADER_NAME_LIMIT));
  Bytes header_line;
  write_srecord('0', name_length, 0, bytes_of(new_name).data(), header_line);
  rewrite_file(path, header_line, false, rest);
}

void inject_name_binary(const std::string& path, std::string_view new_name) {
  std::array<std::uint8_t, MAX_BINARY_HEADER_SIZE> old_header{};
  std::size_t fields_size = 0;
  Bytes rest;
  {
    ByteSource source = ByteSource::open_file(path);
    const std::uint64_t file_length = source.length();
    print_progress("binary", new_name, path);

    if (source.read(old_header.data(), 3) < 3) {
      fatal_error(MSG_COULD_NOT_READ_SOURCE);
    }
    const char type = static_cast<char>(old_header[1]);
    if (old_header[0] != 'B' || (type != '0' && type != '1')) {
      fatal_error(MSG_UNSUPPORTED_BINARY_TYPE);
    }
    // The stored checksum is read with the header but deliberately not verified: injecting a
    // name is also the way to repair a damaged header.
    fields_size = type == '0' ? PLAIN_FIELDS_SIZE : COMPRESSED_FIELDS_SIZE;
    const std::size_t old_name_length = old_header[2];
    const std::size_t remaining_header = old_name_length + fields_size + CHECKSUM_SIZE;
    if (source.read(old_header.data() + 3, remaining_header) < remaining_header) {
      fatal_error(MSG_COULD_NOT_READ_SOURCE);
    }
    rest = read_rest(source, file_length);
  }

  // A name longer than the one-byte length allows is cut to its first 255 bytes.
  const std::size_t old_name_length = old_header[2];
  const std::size_t name_length = std::min(new_name.size(), NAME_CAPACITY);
  std::array<std::uint8_t, MAX_BINARY_HEADER_SIZE> new_header{};
  new_header[0] = old_header[0];
  new_header[1] = old_header[1];
  new_header[2] = static_cast<std::uint8_t>(name_length);
  std::copy_n(bytes_of(new_name).begin(), name_length, new_header.begin() + 3);
  std::copy_n(old_header.begin() + 3 + static_cast<std::ptrdiff_t>(old_name_length), fields_size,
              new_header.begin() + 3 + static_cast<std::ptrdiff_t>(name_length));
  rewrite_file(path, std::span(new_header.data(), 3 + name_length + fields_size), true, rest);
}

}  // namespace travlok
