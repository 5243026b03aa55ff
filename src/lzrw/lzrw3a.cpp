#include "lzrw/lzrw3a.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace travlok {
namespace {

// What every table entry refers to at the start of a call, so that even the first items of a
// stream can be copy items.
constexpr std::uint8_t START_STRING[18] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                           '0', '1', '2', '3', '4', '5', '6', '7', '8'};

constexpr std::uint32_t TABLE_ENTRIES = 4096;
constexpr std::uint32_t PARTITION_SLOTS = 8;
constexpr std::uint32_t MIN_COPY = 3;
constexpr std::uint32_t MAX_COPY = 18;
constexpr std::uint32_t GROUP_ITEMS = 16;
constexpr std::uint32_t CONTROL_BYTES = 2;
constexpr std::uint8_t COPIED_STREAM_FLAG = 1;

// A full group can never reach this far, in source bytes or in output bytes.
constexpr std::uint32_t GROUP_REACH = GROUP_ITEMS * MAX_COPY;
// A full group never takes more stream bytes than this after its control word.
constexpr std::uint32_t GROUP_ITEM_BYTES = GROUP_ITEMS * 2;

// Table entries are 32-bit offsets into the data. Data positions that are ever inserted stay
// below 2^32 - 1 (the compressor inserts only positions with 18 bytes after them, the
// decompressor only positions below its output end), so the top value is free to mean the start
// string.
constexpr std::uint32_t START_REFERENCE = 0xFFFFFFFFu;

static_assert(TABLE_ENTRIES * sizeof(std::uint32_t) + 3 <= WORK_MEMORY_SIZE,
              "the table and its alignment must fit in the working memory");

// The table starts at the first 4-aligned address of the working memory.
std::uint32_t* table_in(std::uint8_t* work_memory) {
  const auto address = reinterpret_cast<std::uintptr_t>(work_memory);
  const std::uintptr_t skip = (4 - (address & 3)) & 3;
  return reinterpret_cast<std::uint32_t*>(work_memory + skip);
}

void reset_table(std::uint32_t* table) {
  for (std::uint32_t i = 0; i < TABLE_ENTRIES; i += 16) {
    std::uint32_t* step = table + i;
    step[0] = START_REFERENCE;
    step[1] = START_REFERENCE;
    step[2] = START_REFERENCE;
    step[3] = START_REFERENCE;
    step[4] = START_REFERENCE;
    step[5] = START_REFERENCE;
    step[6] = START_REFERENCE;
    step[7] = START_REFERENCE;
    step[8] = START_REFERENCE;
    step[9] = START_REFERENCE;
    step[10] = START_REFERENCE;
    step[11] = START_REFERENCE;
    step[12] = START_REFERENCE;
    step[13] = START_REFERENCE;
    step[14] = START_REFERENCE;
    step[15] = START_REFERENCE;
  }
}

// Index of the first entry of the partition of the three bytes at `bytes`. Only bits 4 to 12 of
// the product survive, so the unsigned multiplier 40543 (equal to -417 modulo 8192) gives the
// same partition as the signed one without relying on signed overflow.
inline std::uint32_t partition_base(const std::uint8_t* bytes) {
  const std::uint32_t x =
      (std::uint32_t{bytes[0]} << 8) ^ (std::uint32_t{bytes[1]} << 4) ^ std::uint32_t{bytes[2]};
  return (((x * 40543u) >> 4) & 511u) * PARTITION_SLOTS;
}

inline std::uint64_t load_u64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline std::uint16_t load_u16(const std::uint8_t* bytes) {
  std::uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Number of leading bytes in which `a` and `b` agree, at most 18; reads exactly 18 bytes of each.
inline std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t difference = load_u64(a) ^ load_u64(b);
    if (difference != 0) {
      return static_cast<std::uint32_t>(std::countr_zero(difference)) / 8;
    }
    difference = load_u64(a + 8) ^ load_u64(b + 8);
    if (difference != 0) {
      return 8 + static_cast<std::uint32_t>(std::countr_zero(difference)) / 8;
    }
    const auto tail = static_cast<std::uint16_t>(load_u16(a + 16) ^ load_u16(b + 16));
    if (tail != 0) {
      return 16 + static_cast<std::uint32_t>(std::countr_zero(tail)) / 8;
    }
    return MAX_COPY;
  } else {
    std::uint32_t length = 0;
    while (length < MAX_COPY && a[length] == b[length]) {
      ++length;
    }
    return length;
  }
}

inline void store_control_word(std::uint8_t* destination, std::uint32_t slot, std::uint32_t word) {
  destination[slot] = static_cast<std::uint8_t>(word);
  destination[slot + 1] = static_cast<std::uint8_t>(word >> 8);
}

}  // namespace

void lzrw3a_compress(std::uint8_t* work_memory, const std::uint8_t* source,
                     std::uint32_t source_length, std::uint8_t* destination,
                     std::uint32_t& destination_length, StreamDrain* drain) {
  std::uint32_t* const table = table_in(work_memory);
  reset_table(table);
  const std::uint32_t n = source_length;

  destination[0] = destination[1] = destination[2] = destination[3] = 0;
  std::uint32_t control_slot = LZRW3A_FLAG_BYTES;
  std::uint32_t out = LZRW3A_FLAG_BYTES + CONTROL_BYTES;
  std::uint32_t control_bits = 0;  // bit k set: item k of the current group is a copy item
  std::uint32_t group_items = 0;
  std::uint32_t slot_counter = 0;
  // Literal items whose positions wait for the two bytes after them to be coded: how many (0 to
  // 2) and their partitions. Only searched literals are pending, and a searched item always
  // follows them directly, so their positions are p - 2 and p - 1.
  std::uint32_t pending = 0;
  std::uint32_t older_base = 0;
  std::uint32_t younger_base = 0;
  std::uint32_t p = 0;
  // The stream before `drained` has been handed to the drain; the next stretch goes once the
  // finished stream reaches `next_drain` (never without a drain).
  std::uint32_t drained = 0;
  std::uint32_t next_drain = drain != nullptr ? DRAIN_STRETCH : UINT32_MAX;

  const auto insert = [&](std::uint32_t base, std::uint32_t position) {
    table[base + slot_counter] = position;
    slot_counter = (slot_counter + 1) & (PARTITION_SLOTS - 1);
  };

  // Searches at p (which has at least 18 source bytes behind it), writes the item it yields,
  // updates the table and returns whether the item is a copy item.
  const auto code_searched_item = [&]() -> std::uint32_t {
    const std::uint8_t* const here = source + p;
    const std::uint32_t base = partition_base(here);
    const std::uint32_t* const candidates = table + base;
    std::uint32_t best_length = 0;
    std::uint32_t best_slot = 0;
    std::uint8_t byte_to_beat = here[0];
#pragma GCC unroll 8
    for (std::uint32_t slot = 0; slot < PARTITION_SLOTS; ++slot) {
      const std::uint32_t reference = candidates[slot];
      const std::uint8_t* const candidate =
          reference == START_REFERENCE ? START_STRING : source + reference;
      // A candidate that differs at the best length so far cannot beat it.
      if (candidate[best_length] != byte_to_beat) {
        continue;
      }
      const std::uint32_t length = match_length(candidate, here);
      if (length > best_length) {
        best_length = length;
        best_slot = slot;
        if (length == MAX_COPY) {
          break;
        }
        byte_to_beat = here[length];
      }
    }

    if (best_length >= MIN_COPY) {
      const std::uint32_t index = base + best_slot;
      destination[out] =
          static_cast<std::uint8_t>(((index >> 4) & 0xF0) | (best_length - MIN_COPY));
      destination[out + 1] = static_cast<std::uint8_t>(index);
      out += 2;
      if (pending == 2) {
        insert(older_base, p - 2);
        insert(younger_base, p - 1);
      } else if (pending == 1) {
        insert(younger_base, p - 1);
      }
      pending = 0;
      insert(base, p);
      p += best_length;
      return 1;
    }
    destination[out++] = *here;
    if (pending == 2) {
      insert(older_base, p - 2);
    } else {
      ++pending;
    }
    older_base = younger_base;
    younger_base = base;
    p += 1;
    return 0;
  };

  // Whole groups while no item of the group can come within 18 bytes of the end: no end tests.
  // The overrun test stays in front of every item; it keeps every write within n + 2 bytes.
  while (n - p >= GROUP_REACH) {
    std::uint32_t bits = 0;
    for (std::uint32_t k = 0; k < GROUP_ITEMS; ++k) {
      if (out > n) {
        goto copied;
      }
      bits |= code_searched_item() << k;
    }
    store_control_word(destination, control_slot, bits);
    control_slot = out;
    out += CONTROL_BYTES;
    // Everything before the new control word is final.
    if (control_slot >= next_drain) {
      drain->take(destination + drained, control_slot - drained);
      drained = control_slot;
      next_drain = drained + DRAIN_STRETCH;
    }
  }

  // The rest, item by item with the end tests; the last 17 bytes are literals without a search.
  for (;;) {
    if (out > n) {
      goto copied;
    }
    if (p == n) {
      break;
    }
    if (n - p < MAX_COPY) {
      destination[out++] = source[p++];
    } else {
      control_bits |= code_searched_item() << group_items;
    }
    if (++group_items == GROUP_ITEMS) {
      store_control_word(destination, control_slot, control_bits);
      control_slot = out;
      out += CONTROL_BYTES;
      control_bits = 0;
      group_items = 0;
    }
  }

  if (group_items == 0) {
    // The reserved slot of a group without items is not part of the stream.
    destination_length = control_slot;
  } else {
    store_control_word(destination, control_slot, control_bits | (0xFFFFu << group_items));
    destination_length = out;
  }
  if (drain != nullptr) {
    drain->take(destination + drained, destination_length - drained);
  }
  return;

copied:
  destination_length = n + LZRW3A_FLAG_BYTES;
  if (drain != nullptr) {
    const std::uint8_t flags[LZRW3A_FLAG_BYTES] = {COPIED_STREAM_FLAG, 0, 0, 0};
    drain->restart();
    drain->take(flags, LZRW3A_FLAG_BYTES);
    drain->take(source, n);
    return;
  }
  destination[0] = COPIED_STREAM_FLAG;
  destination[1] = destination[2] = destination[3] = 0;
  if (n != 0) {
    std::memcpy(destination + LZRW3A_FLAG_BYTES, source, n);
  }
}

bool lzrw3a_decompress(std::uint8_t* work_memory, const std::uint8_t* source,
                       std::uint32_t source_length, std::uint8_t* destination,
                       std::uint32_t destination_capacity, std::uint32_t& destination_length) {
  if (source_length < LZRW3A_FLAG_BYTES) {
    return false;
  }
  if (source[0] == COPIED_STREAM_FLAG) {
    const std::uint32_t length = source_length - LZRW3A_FLAG_BYTES;
    if (length > destination_capacity) {
      return false;
    }
    if (length != 0) {
      std::memcpy(destination, source + LZRW3A_FLAG_BYTES, length);
    }
    destination_length = length;
    return true;
  }

  std::uint32_t* const table = table_in(work_memory);
  reset_table(table);
  const std::uint8_t* in = source + LZRW3A_FLAG_BYTES;
  const std::uint8_t* const in_end = source + source_length;
  const std::uint32_t capacity = destination_capacity;
  std::uint32_t q = 0;
  std::uint32_t slot_counter = 0;
  std::uint32_t pending = 0;  // latest output bytes that are literals not yet inserted

  const auto insert = [&](std::uint32_t base, std::uint32_t position) {
    table[base + slot_counter] = position;
    slot_counter = (slot_counter + 1) & (PARTITION_SLOTS - 1);
  };

  const auto decode_literal = [&]() {
    destination[q++] = *in++;
    if (++pending == 3) {
      insert(partition_base(destination + q - 3), q - 3);
      pending = 2;
    }
  };

  // Inserts what a copy item at q asks for, once its bytes are in place.
  const auto insert_for_copy = [&](std::uint32_t index) {
    if (pending != 0) {
      insert(partition_base(destination + q - pending), q - pending);
      if (pending == 2) {
        insert(partition_base(destination + q - 1), q - 1);
      }
      pending = 0;
    }
    insert(index & ~(PARTITION_SLOTS - 1), q);
  };

  // The bytes an entry refers to are always behind q (or the start string), so a copy reads only
  // bytes already written. When it overlaps the bytes being written, it repeats them.
  const auto copy_bytes = [&](std::uint32_t reference, std::uint32_t length) {
    const std::uint8_t* from =
        reference == START_REFERENCE ? START_STRING : destination + reference;
    std::uint8_t* to = destination + q;
    for (std::uint32_t i = 0; i < length; ++i) {
      to[i] = from[i];
    }
  };

  std::uint32_t control = 1;  // the control word with a marker bit above it; 1 = used up
  while (in < in_end) {
    if (control == 1) {
      if (in_end - in < CONTROL_BYTES) {
        return false;
      }
      control = 0x10000u | in[0] | (std::uint32_t{in[1]} << 8);
      in += CONTROL_BYTES;
      if (in == in_end) {
        return false;  // a control word without an item behind it
      }

      // A whole group whose items cannot run out of input or of room: no end tests.
      if (in_end - in >= GROUP_ITEM_BYTES && capacity - q >= GROUP_REACH) {
        for (std::uint32_t k = 0; k < GROUP_ITEMS; ++k) {
          if ((control & 1) == 0) {
            decode_literal();
          } else {
            const std::uint32_t index = ((std::uint32_t{in[0]} & 0xF0) << 4) | in[1];
            const std::uint32_t length = (in[0] & 0x0Fu) + MIN_COPY;
            in += 2;
            const std::uint32_t reference = table[index];
            if (reference == START_REFERENCE) {
              std::memcpy(destination + q, START_STRING, MAX_COPY);
            } else if (q - reference >= MAX_COPY) {
              // Writing all 18 bytes stays within the room of the group; the bytes past the
              // copy are overwritten by the items after it.
              std::memcpy(destination + q, destination + reference, MAX_COPY);
            } else {
              copy_bytes(reference, length);
            }
            insert_for_copy(index);
            q += length;
          }
          control >>= 1;
        }
        continue;
      }
    }

    if ((control & 1) == 0) {
      if (q == capacity) {
        return false;
      }
      decode_literal();
    } else {
      if (in_end - in < 2) {
        return false;
      }
      const std::uint32_t index = ((std::uint32_t{in[0]} & 0xF0) << 4) | in[1];
      const std::uint32_t length = (in[0] & 0x0Fu) + MIN_COPY;
      in += 2;
      if (capacity - q < length) {
        return false;
      }
      copy_bytes(table[index], length);
      insert_for_copy(index);
      q += length;
    }
    control >>= 1;
  }
  destination_length = q;
  return true;
}

// A copied stream of L bytes expands to L - 4. A compressed stream spends its m = L - 4 bytes on
// g control words and T items of which c are copy items (18 bytes out of 2 in) and T - c literals
// (1 out of 1 in):
//   m = 2g + T + c,  output = 18c + (T - c) = 17m - 34g - 16T,
// so it produces the most with the fewest control words and items that its length allows. The
// items must be whole (0 <= c <= T, that is ceil((m - 2g) / 2) <= T <= m - 2g) and every group but
// the last holds 16 items, the last 1 to 16 (16g - 15 <= T <= 16g). The lower bounds on T together
// with T <= 16g need g >= ceil(ceil(m / 2) / 17); the upper bounds only tighten as g grows, so
// that smallest g works if any does, with the smallest T it allows. In short: copy items of 18
// bytes in full groups, 288 bytes from every 34 stream bytes, about 8.5 times the stream length.
std::uint64_t lzrw3a_max_expanded_size(std::uint32_t stream_length) {
  if (stream_length < LZRW3A_FLAG_BYTES) {
    return 0;
  }
  const std::uint64_t m = stream_length - LZRW3A_FLAG_BYTES;
  const std::uint64_t copied = m;
  const std::uint64_t half = (m + 1) / 2;
  const std::uint64_t g = (half + 16) / 17;
  if (g == 0 || 18 * g > m + 15 || g > m / 2) {
    return copied;
  }
  const std::uint64_t items = std::max(half - g, 16 * g - 15);
  return std::max(copied, 17 * m - 34 * g - 16 * items);
}

}  // namespace travlok
