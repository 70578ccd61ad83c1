/*
 * Recomputes the checksums of a compact file's bytes in place, those of the base and the extra
 * sections (where the header's offsets allow) and then the header's, so that a fuzzer's damage
 * reaches the checks behind the checksums. Shared by the compact fuzz targets.
 */
#ifndef VEXIL_FUZZ_COMPACT_RESEAL_H
#define VEXIL_FUZZ_COMPACT_RESEAL_H

#include <xxhash.h>

#include <cstdint>
#include <vector>

#include "compact/compact_format.h"
#include "compact/bit_stream.h"

/* Reseals *file: the header's length follows its version and extra count (bounded as a reader
 * bounds them), and nothing is touched when the file is shorter than that header. */
inline void reseal_compact(std::vector<uint8_t>* file) {
  using namespace compact;
  if (file->size() < HEADER_BYTES) return;
  uint8_t* d = file->data();
  const uint32_t version = static_cast<uint32_t>(load_le64(d + 8));
  const uint32_t extras = static_cast<uint32_t>(load_le64(d + EXTRA_COUNT_AT));
  const uint32_t listed = version == VERSION_EXTENDED && extras <= MAX_EXTRA_SECTIONS ? extras : 0;
  const size_t header_bytes = header_bytes_for(listed);
  if (file->size() < header_bytes) return;
  const auto seal = [&](uint8_t* entry) {
    const uint64_t at = load_le64(entry), length = load_le64(entry + 8);
    if (at <= file->size() && length <= file->size() - at) store_le64(entry + 16, XXH64(d + at, length, 0));
  };
  for (int s = 0; s < SECTIONS; s++) seal(d + SECTION_TABLE_AT + 24 * s);
  for (uint32_t i = 0; i < listed; i++) seal(d + EXTRA_TABLE_AT + EXTRA_ENTRY_BYTES * i + 8);
  store_le64(d + header_bytes - 8, XXH64(d, header_bytes - 8, 0));
}

#endif
