/*
 * A plain, slow lzrw3a codec that the fast one is held to. Both directions keep the same table of
 * 512 partitions with 8 slots each, with every entry first pointing at START_STRING, and one slot
 * counter shared by all partitions. Because of this the decompressor rebuilds the compressor's
 * table from the output alone. The compressor writes four flag bytes, then groups of up to 16
 * items under a little-endian control word whose bits, lowest first, mark copy items. The
 * decompressor reads that format back within a capacity and returns nullopt for a short or
 * oversized stream.
 */
#include "reference_codec.hpp"

#include <array>
#include <string_view>

namespace travlok::reference {
namespace {

constexpr std::string_view START_STRING = "123456789012345678";

// A table entry: the start string or a position in the data.
struct Entry {
  bool start = true;
  std::size_t position = 0;
};

// The 4096-entry table with its shared slot counter, as both ends keep it.
struct Table {
  std::array<Entry, 4096> entries{};
  int counter = 0;

  void insert(int partition_number, std::size_t position) {
    // The counter is shared, so which slot is written depends on every earlier insertion in any
    // partition; both directions must insert in the same order.
    entries[partition_number * 8 + counter] = Entry{false, position};
    counter = (counter + 1) % 8;
  }
};

}  // namespace

int partition(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  // x stays below 2^16, so the product fits with room to spare; the mask keeps the result in 0 to
  // 511.
  const std::int64_t x = (std::int64_t{b0} << 8) ^ (std::int64_t{b1} << 4) ^ std::int64_t{b2};
  const std::int64_t product = x * -417;
  return static_cast<int>((product >> 4) & 511);
}

Bytes compress(const Bytes& source) {
  const std::size_t n = source.size();
  Table table;
  const auto byte_of = [&](const Entry& entry, std::size_t k) -> std::uint8_t {
    return entry.start ? static_cast<std::uint8_t>(START_STRING[k]) : source[entry.position + k];
  };

  Bytes out = {0, 0, 0, 0, 0, 0};
  std::size_t control_slot = 4;
  std::uint32_t accumulator = 0xFFFF0000u;
  // Partitions of the pending literal items; -1 for none.
  int older = -1;
  int younger = -1;
  std::size_t p = 0;

  for (;;) {
    // Checked before the end test, so the reserved control word counts; 6 bytes for an empty
    // source already exceed n = 0.
    if (out.size() > n) {
      Bytes copied = {1, 0, 0, 0};
      copied.insert(copied.end(), source.begin(), source.end());
      return copied;
    }
    if (p == n) {
      break;
    }
    // The last 17 bytes are always literals, so matching never reads past the source.
    if (n - p < 18) {
      out.push_back(source[p]);
      p += 1;
      accumulator &= ~0x10000u;
    } else {
      const int h = partition(source[p], source[p + 1], source[p + 2]);
      int best_count = 0;
      int best_slot = 0;
      for (int slot = 0; slot < 8; ++slot) {
        const Entry& candidate = table.entries[h * 8 + slot];
        int count = 0;
        // Compares up to 18 bytes; the strict > below lets the first slot win ties.
        while (count < 18 && byte_of(candidate, count) == source[p + count]) {
          ++count;
        }
        if (count > best_count) {
          best_count = count;
          best_slot = slot;
        }
      }
      if (best_count >= 3) {
        const int index = h * 8 + best_slot;
        // The high nibble carries index / 256 and the low nibble length − 3 (0 to 15); the next
        // byte carries index % 256.
        out.push_back(static_cast<std::uint8_t>((index / 256) * 16 + (best_count - 3)));
        out.push_back(static_cast<std::uint8_t>(index % 256));
        // Pending literals are inserted before the copy's own entry, older first, in the same
        // order the decompressor uses.
        if (younger != -1) {
          if (older != -1) {
            table.insert(older, p - 2);
          }
          table.insert(younger, p - 1);
        }
        older = -1;
        younger = -1;
        table.insert(h, p);
        p += best_count;
      } else {
        out.push_back(source[p]);
        // A literal is inserted two items late because the decompressor can compute its partition
        // only once the next two bytes are out.
        if (older != -1) {
          table.insert(older, p - 2);
        }
        older = younger;
        younger = h;
        p += 1;
        // Clearing bit 16 before the shift makes this item's control bit 0.
        accumulator &= ~0x10000u;
      }
    }
    accumulator >>= 1;
    // Sixteen shifts empty the upper half, which marks a full group; the next control word is then
    // reserved.
    if ((accumulator >> 16) == 0) {
      out[control_slot] = static_cast<std::uint8_t>(accumulator & 0xFF);
      out[control_slot + 1] = static_cast<std::uint8_t>(accumulator >> 8);
      control_slot = out.size();
      out.push_back(0);
      out.push_back(0);
      accumulator = 0xFFFF0000u;
    }
  }

  // An empty last group drops its reserved word. Otherwise the remaining shifts fill the unused
  // slots with 1 bits, which the decompressor never reads because the stream ends first.
  if (accumulator == 0xFFFF0000u) {
    out.resize(control_slot);
  } else {
    while ((accumulator >> 16) != 0) {
      accumulator >>= 1;
    }
    out[control_slot] = static_cast<std::uint8_t>(accumulator & 0xFF);
    out[control_slot + 1] = static_cast<std::uint8_t>(accumulator >> 8);
  }
  return out;
}

std::optional<Bytes> decompress(const Bytes& stream, std::size_t capacity) {
  const std::size_t size = stream.size();
  if (size < 4) {
    return std::nullopt;
  }
  if (stream[0] == 1) {
    if (size - 4 > capacity) {
      return std::nullopt;
    }
    return Bytes(stream.begin() + 4, stream.end());
  }

  Table table;
  Bytes out;
  std::size_t pos = 4;
  std::uint32_t control = 1;
  int pending = 0;
  const auto partition_at = [&](std::size_t position) {
    return partition(out[position], out[position + 1], out[position + 2]);
  };

  while (pos < size) {
    // The 0x10000 bit, shifted down once per item, leaves control at 1 after 16 items, which asks
    // for the next control word.
    if (control == 1) {
      if (size - pos < 2) {
        return std::nullopt;
      }
      control = stream[pos] + stream[pos + 1] * 256u + 0x10000u;
      pos += 2;
    }
    if ((control & 1) == 0) {
      if (pos >= size || out.size() + 1 > capacity) {
        return std::nullopt;
      }
      out.push_back(stream[pos]);
      pos += 1;
      pending += 1;
      // Inserts the literal two back, then caps pending at 2 for the next one.
      if (pending == 3) {
        table.insert(partition_at(out.size() - 3), out.size() - 3);
        pending = 2;
      }
    } else {
      if (size - pos < 2) {
        return std::nullopt;
      }
      const int index = (stream[pos] >> 4) * 256 + stream[pos + 1];
      const std::size_t length = (stream[pos] & 0x0F) + 3;
      pos += 2;
      if (out.size() + length > capacity) {
        return std::nullopt;
      }
      const std::size_t q = out.size();
      const Entry entry = table.entries[index];
      // A copy may overlap its own output; each byte is appended before a later index reads it.
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte =
            entry.start ? static_cast<std::uint8_t>(START_STRING[i]) : out[entry.position + i];
        out.push_back(byte);
      }
      // Run after the copy is appended, because the partition at q − 1 reads bytes q and q + 1.
      if (pending == 1 || pending == 2) {
        table.insert(partition_at(q - pending), q - pending);
        if (pending == 2) {
          table.insert(partition_at(q - 1), q - 1);
        }
      }
      pending = 0;
      table.insert(index / 8, q);
    }
    control >>= 1;
  }
  return out;
}

}  // namespace travlok::reference
