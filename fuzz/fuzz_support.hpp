// Shared by the fuzz targets: quiet standard output, and the failure type that ends an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/error.hpp"

// Progress lines would flood the fuzzer's output; every target sends them to /dev/null.
inline void silence_standard_output() {
  static const bool silenced = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)silenced;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
