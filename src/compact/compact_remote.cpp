/*
 * compact_remote.h: the remote open, and the block cache that stands in for the unit stream.
 *
 * Where a unit's bytes end: the writer puts units in their numbering, so when the directory's
 * offsets never go down (checked once, at open), unit u ends where u + 1 starts; otherwise a
 * unit is taken to run for the most bits a unit of the shape may take. A fetch covers a unit
 * from its first byte to LOOKAHEAD_BYTES past its last, the most that the decoder's 8-byte loads
 * read beyond the bits they use, so every byte a query reads of a sound unit is present.
 */
#include <sys/mman.h>
#include <xxhash.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "compact/compact_remote.h"
#include "status/error_status.h"

namespace {

constexpr uint64_t LOOKAHEAD_BYTES = 16;
constexpr uint64_t DEFAULT_BUDGET_BYTES = uint64_t{32} << 20;

enum : uint8_t { BLOCK_ABSENT = 0, BLOCK_LOADING = 1, BLOCK_PRESENT = 2 };

uint64_t budget_bytes() {
  const char* text = getenv("VEXIL_REMOTE_CACHE_MB");
  if (text == nullptr) return DEFAULT_BUDGET_BYTES;
  char* end = nullptr;
  const unsigned long long mb = strtoull(text, &end, 10);
  return end != text && mb >= 1 && mb <= (uint64_t{1} << 20) ? mb << 20 : DEFAULT_BUDGET_BYTES;
}

}  // namespace

struct compact_remote {
  range_reader* reader = nullptr; /* owned */
  uint8_t* front = nullptr;       /* the file's address range: every section but the unit stream in place */
  size_t front_bytes = 0;         /* its length, whole blocks */
  uint64_t units_at = 0;          /* file offset of the unit stream */
  uint64_t units_length = 0;      /* its bytes, padding included */
  uint64_t unit_bits = 0;         /* bits of the stream, padding excluded */
  uint64_t longest_unit_bits = 0; /* the most bits a unit of the file's shape takes */
  bool in_order = false;          /* the directory's offsets never go down */
  uint8_t* map = nullptr;         /* the stream's address range */
  size_t map_bytes = 0;           /* its length, whole blocks */
  uint64_t blocks = 0;
  uint64_t budget_blocks = 0; /* unpinned blocks kept at most */
  std::mutex lock;            /* guards everything below */
  std::condition_variable changed;
  std::vector<uint8_t> state; /* [block] BLOCK_* */
  std::vector<uint32_t> pins; /* [block] queries holding it */
  std::vector<uint64_t> used; /* [block] clock of its last fetch */
  uint64_t clock = 0;
  uint64_t resident = 0; /* blocks present */
};

struct compact_pins {
  std::vector<uint64_t> blocks; /* sorted, distinct */
};

void compact_remote_free(compact_remote* r) {
  if (r == nullptr) return;
  if (r->map != nullptr) munmap(r->map, r->map_bytes);
  if (r->front != nullptr) munmap(r->front, r->front_bytes);
  delete r->reader;
  delete r;
}

namespace {

uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

/* The ranges of the file that hold its header and every section but the unit stream (tables,
 * metadata, directory, extra sections), from its first `known` bytes, into *ranges as [begin,
 * end) pairs: the header with the sections that follow it as one range when they do (the
 * writer's order), each other one apart. @return false when those bytes hold no header of this
 * layout whose checksum matches (compact_open_front then says what is wrong). */
bool front_ranges(const uint8_t* start, size_t known, uint64_t size,
                  std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
  if (known < compact::HEADER_BYTES || memcmp(start, compact::MAGIC, sizeof compact::MAGIC) != 0) return false;
  const uint32_t extras = (load64(start + 8) & 0xFFFFFFFFu) == compact::VERSION_EXTENDED
                              ? static_cast<uint32_t>(load64(start + compact::EXTRA_COUNT_AT) & 0xFFFFFFFFu)
                              : 0;
  if (extras > compact::MAX_EXTRA_SECTIONS) return false;
  const size_t header_bytes = compact::header_bytes_for(extras);
  if (known < header_bytes || load64(start + header_bytes - 8) != XXH64(start, header_bytes - 8, 0)) return false;
  std::vector<std::pair<uint64_t, uint64_t>> all{{0, header_bytes}};
  const auto add = [&](const uint8_t* at_field, const uint8_t* length_field) {
    const uint64_t at = load64(at_field), length = load64(length_field);
    if (at > size || length > size - at) return false;
    all.emplace_back(at, at + length);
    return true;
  };
  for (int i = 0; i < compact::SECTIONS; i++) {
    const uint8_t* entry = start + compact::SECTION_TABLE_AT + 24 * i;
    if (i != compact::SECTION_UNITS && !add(entry, entry + 8)) return false;
  }
  for (uint32_t i = 0; i < extras; i++) {
    const uint8_t* entry = start + compact::EXTRA_TABLE_AT + compact::EXTRA_ENTRY_BYTES * i;
    if (!add(entry + 8, entry + 16)) return false;
  }
  std::sort(all.begin(), all.end());
  for (const auto& range : all) {
    if (!ranges->empty() && range.first <= ranges->back().second) {
      ranges->back().second = std::max(ranges->back().second, range.second);
    } else {
      ranges->push_back(range);
    }
  }
  return true;
}

/* The byte range [*begin, *end) of the stream that unit u's decoding reads. */
void unit_bytes(const compact_file* f, uint64_t u, uint64_t* begin, uint64_t* end) {
  const compact_remote* r = f->remote;
  const uint64_t at = compact_unit_offset(f, u);
  uint64_t stop = r->unit_bits;
  if (r->in_order) {
    if (u + 1 < f->units) stop = compact_unit_offset(f, u + 1);
  } else {
    stop = std::min(stop, at + r->longest_unit_bits);
  }
  *begin = at >> 3;
  *end = std::min(r->units_length, (stop + 7) / 8 + LOOKAHEAD_BYTES);
}

/* Drops least recently used unpinned blocks until at most 3/4 of the budget stays (caller
 * holds the lock); dropping to below the budget makes the scan rare. */
void shrink(compact_remote* r) {
  if (r->resident <= r->budget_blocks) return;
  std::vector<std::pair<uint64_t, uint64_t>> candidates;  // (last use, block)
  for (uint64_t b = 0; b < r->blocks; b++) {
    if (r->state[b] == BLOCK_PRESENT && r->pins[b] == 0) candidates.emplace_back(r->used[b], b);
  }
  std::sort(candidates.begin(), candidates.end());
  const uint64_t keep = r->budget_blocks * 3 / 4;
  for (const auto& c : candidates) {
    if (r->resident <= keep) break;
    // The block's pages go back to the system and read as zeros until fetched again; no query
    // holds it, so none reads it meanwhile.
    madvise(r->map + c.second * REMOTE_BLOCK_BYTES, REMOTE_BLOCK_BYTES, MADV_DONTNEED);
    r->state[c.second] = BLOCK_ABSENT;
    r->resident--;
  }
}

/* Runs [first, last] over the claimed blocks `mine` (sorted), two joined when no more than gap
 * blocks lie between them and all of those are absent (caller holds the lock). */
std::vector<std::pair<uint64_t, uint64_t>> join_runs(const compact_remote* r, const std::vector<uint64_t>& mine,
                                                     uint64_t gap) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (uint64_t b : mine) {
    if (!runs.empty() && b - runs.back().second - 1 <= gap) {
      bool free_gap = true;
      for (uint64_t g = runs.back().second + 1; g < b && free_gap; g++) free_gap = r->state[g] == BLOCK_ABSENT;
      if (free_gap) {
        runs.back().second = b;
        continue;
      }
    }
    runs.emplace_back(b, b);
  }
  return runs;
}

uint64_t blocks_in(const std::vector<std::pair<uint64_t, uint64_t>>& runs) {
  uint64_t n = 0;
  for (const auto& run : runs) n += run.second - run.first + 1;
  return n;
}

/* Pins `wanted` (sorted, distinct) and brings those absent. @return VEXIL_OK, or the reader's
 * status with every pin of this call undone. */
int fetch_blocks(compact_remote* r, std::vector<uint64_t>&& wanted, compact_pins** out, vexil_error* error) {
  *out = nullptr;
  std::unique_lock<std::mutex> hold(r->lock);
  const uint64_t now = ++r->clock;
  for (uint64_t b : wanted) {
    r->pins[b]++;
    r->used[b] = now;
  }
  for (;;) {
    std::vector<uint64_t> mine;
    bool others = false;
    for (uint64_t b : wanted) {
      if (r->state[b] == BLOCK_ABSENT) {
        r->state[b] = BLOCK_LOADING;
        mine.push_back(b);
      } else if (r->state[b] == BLOCK_LOADING) {
        others = true;
      }
    }
    if (mine.empty() && !others) break;
    if (mine.empty()) {
      r->changed.wait(hold);
      continue;
    }
    // Runs of claimed blocks, joined across gaps of absent blocks, whose blocks are loaded too.
    std::vector<std::pair<uint64_t, uint64_t>> runs = join_runs(r, mine, REMOTE_GAP_BLOCKS);
    for (uint64_t gap = REMOTE_GAP_BLOCKS * 2; runs.size() > REMOTE_MAX_RANGES; gap *= 2) {
      std::vector<std::pair<uint64_t, uint64_t>> wider = join_runs(r, mine, gap);
      if (blocks_in(wider) > REMOTE_SPREAD * mine.size()) break;
      runs.swap(wider);
    }
    for (const auto& run : runs) {
      for (uint64_t b = run.first; b <= run.second; b++) r->state[b] = BLOCK_LOADING;
    }
    std::vector<byte_range> ranges;
    for (const auto& run : runs) {
      const uint64_t from = run.first * REMOTE_BLOCK_BYTES;
      const uint64_t to = std::min((run.second + 1) * REMOTE_BLOCK_BYTES, r->units_length);
      ranges.push_back(byte_range{r->units_at + from, static_cast<size_t>(to - from), r->map + from});
    }
    hold.unlock();
    const int status = r->reader->read(ranges.data(), ranges.size(), error);
    hold.lock();
    for (const auto& run : runs) {
      for (uint64_t b = run.first; b <= run.second; b++) {
        if (status == VEXIL_OK) {
          r->state[b] = BLOCK_PRESENT;
          r->used[b] = now;
          r->resident++;
        } else {
          // A failed read may have left part of its bytes: they go, so that no later query sees them.
          madvise(r->map + b * REMOTE_BLOCK_BYTES, REMOTE_BLOCK_BYTES, MADV_DONTNEED);
          r->state[b] = BLOCK_ABSENT;
        }
      }
    }
    r->changed.notify_all();
    if (status != VEXIL_OK) {
      for (uint64_t b : wanted) r->pins[b]--;
      return status;
    }
  }
  shrink(r);
  hold.unlock();
  compact_pins* pins = new (std::nothrow) compact_pins;
  if (pins == nullptr) {
    const std::lock_guard<std::mutex> again(r->lock);
    for (uint64_t b : wanted) r->pins[b]--;
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  pins->blocks = std::move(wanted);
  *out = pins;
  return VEXIL_OK;
}

/* The blocks units[] read, sorted and distinct. */
std::vector<uint64_t> blocks_of(const compact_file* f, const std::vector<uint64_t>& units) {
  std::vector<uint64_t> blocks;
  for (uint64_t u : units) {
    uint64_t begin = 0, end = 0;
    unit_bytes(f, u, &begin, &end);
    for (uint64_t b = begin / REMOTE_BLOCK_BYTES; b * REMOTE_BLOCK_BYTES < end; b++) blocks.push_back(b);
  }
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  return blocks;
}

uint64_t unit_number(const compact_file* f, uint32_t ux, uint32_t uy, uint32_t uz) {
  return (uint64_t{uz} * f->units_y + uy) * f->units_x + ux;
}

int fetch_units(const compact_file* f, const std::vector<uint64_t>& units, compact_pins** pins, vexil_error* error) {
  return fetch_blocks(f->remote, blocks_of(f, units), pins, error);
}

}  // namespace

int compact_open_remote(range_reader* reader, compact_file** out, vexil_error* error) {
  *out = nullptr;
  const uint64_t size = reader->size();
  char why[VEXIL_ERROR_MESSAGE_SIZE] = "";
  const auto refuse = [&](int status) {
    snprintf(why, sizeof why, "%s", error != nullptr ? error->message : "");
    const int s = set_error(error, status, "cannot open the compact structure %s: %s", reader->name(), why);
    delete reader;
    return s;
  };
  if (size < compact::HEADER_BYTES) {
    set_error(error, VEXIL_ERROR_LOAD, "too short for a compact structure (%llu bytes)",
              static_cast<unsigned long long>(size));
    return refuse(VEXIL_ERROR_LOAD);
  }
  // The front: whatever the reader brought at its open (else the most a header takes), then the
  // sections beyond it in one more read (their ranges in parallel), each at its place in a
  // reserved range of the file's size, of which only those pages are ever touched.
  std::vector<uint8_t> start;
  if (reader->head_length() >= compact::header_bytes_for(compact::MAX_EXTRA_SECTIONS) ||
      reader->head_length() == size) {
    start.assign(reader->head(), reader->head() + reader->head_length());
  } else {
    start.resize(static_cast<size_t>(std::min<uint64_t>(size, compact::header_bytes_for(compact::MAX_EXTRA_SECTIONS))));
    const byte_range range{0, start.size(), start.data()};
    if (reader->read(&range, 1, error) != VEXIL_OK) return refuse(error != nullptr ? error->status : VEXIL_ERROR_LOAD);
  }
  std::vector<std::pair<uint64_t, uint64_t>> wanted;
  front_ranges(start.data(), start.size(), size, &wanted);  // none: compact_open_front names what is wrong
  const size_t front_bytes =
      static_cast<size_t>((size + REMOTE_BLOCK_BYTES - 1) / REMOTE_BLOCK_BYTES * REMOTE_BLOCK_BYTES);
  void* front_map =
      mmap(nullptr, front_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (front_map == MAP_FAILED) {
    set_error(error, VEXIL_ERROR_MEMORY, "no address space for its %llu bytes", static_cast<unsigned long long>(size));
    return refuse(VEXIL_ERROR_MEMORY);
  }
  uint8_t* bytes = static_cast<uint8_t*>(front_map);
  memcpy(bytes, start.data(), start.size());
  std::vector<byte_range> reads;
  for (const auto& range : wanted) {
    const uint64_t from = std::max<uint64_t>(range.first, start.size());
    if (from < range.second) reads.push_back(byte_range{from, static_cast<size_t>(range.second - from), bytes + from});
  }
  if (!reads.empty() && reader->read(reads.data(), reads.size(), error) != VEXIL_OK) {
    munmap(front_map, front_bytes);
    return refuse(error != nullptr ? error->status : VEXIL_ERROR_LOAD);
  }
  compact_file* f = nullptr;
  const int status = compact_open_front(bytes, static_cast<size_t>(size), &f, error);
  if (status != VEXIL_OK) {
    munmap(front_map, front_bytes);
    return refuse(status);
  }
  compact_remote* r = new (std::nothrow) compact_remote;
  if (r == nullptr) {
    compact_close(f);
    munmap(front_map, front_bytes);
    set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
    return refuse(VEXIL_ERROR_MEMORY);
  }
  r->reader = reader;
  r->front = bytes;
  r->front_bytes = front_bytes;
  f->remote = r;
  const uint8_t* entry = bytes + compact::SECTION_TABLE_AT + 24 * compact::SECTION_UNITS;
  r->units_at = load64(entry);
  r->units_length = load64(entry + 8);
  r->unit_bits = load64(bytes + 48);
  r->longest_unit_bits = compact::max_unit_bits(f->ux, f->uy, f->uz);
  r->in_order = true;
  for (uint64_t u = 1; u < f->units && r->in_order; u++) {
    r->in_order = compact_unit_offset(f, u) >= compact_unit_offset(f, u - 1);
  }
  r->blocks = (r->units_length + REMOTE_BLOCK_BYTES - 1) / REMOTE_BLOCK_BYTES;
  r->map_bytes = static_cast<size_t>(std::max<uint64_t>(r->blocks, 1) * REMOTE_BLOCK_BYTES);
  void* map = mmap(nullptr, r->map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  r->budget_blocks = std::max<uint64_t>(budget_bytes() / REMOTE_BLOCK_BYTES, 1);
  if (map == MAP_FAILED) {
    r->reader = nullptr;  // refuse releases it
    compact_close(f);
    set_error(error, VEXIL_ERROR_MEMORY, "no address space for its unit stream of %llu bytes",
              static_cast<unsigned long long>(r->units_length));
    return refuse(VEXIL_ERROR_MEMORY);
  }
  r->map = static_cast<uint8_t*>(map);
  f->stream = r->map;
  r->state.assign(r->blocks, BLOCK_ABSENT);
  r->pins.assign(r->blocks, 0);
  r->used.assign(r->blocks, 0);
  *out = f;
  return clear_error(error);
}

int compact_fetch_cells(const compact_file* f, const vexil_position* cells, size_t count, compact_pins** pins,
                        vexil_error* error) {
  *pins = nullptr;
  if (f->remote == nullptr) return VEXIL_OK;
  std::vector<uint64_t> units;
  units.reserve(count);
  for (size_t i = 0; i < count; i++) {
    units.push_back(unit_number(f, cells[i].x / f->ux, cells[i].y / f->uy, cells[i].z / f->uz));
  }
  return fetch_units(f, units, pins, error);
}

int compact_fetch_window(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0,
                         uint32_t z1, compact_pins** pins, vexil_error* error) {
  *pins = nullptr;
  if (f->remote == nullptr) return VEXIL_OK;
  std::vector<uint64_t> units;
  for (uint32_t uz = z0 / f->uz; uz <= z1 / f->uz; uz++) {
    for (uint32_t uy = y0 / f->uy; uy <= (y1 - 1) / f->uy; uy++) {
      for (uint32_t ux = x0 / f->ux; ux <= (x1 - 1) / f->ux; ux++) units.push_back(unit_number(f, ux, uy, uz));
    }
  }
  return fetch_units(f, units, pins, error);
}

int compact_fetch_spectrum(const compact_file* f, uint32_t x, uint32_t y, compact_pins** pins, vexil_error* error) {
  return compact_fetch_window(f, x, y, x + 1, y + 1, 0, f->nz - 1, pins, error);
}

void compact_release(const compact_file* f, compact_pins* pins) {
  if (pins == nullptr || f == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(f->remote->lock);
    for (uint64_t b : pins->blocks) f->remote->pins[b]--;
  }
  delete pins;
}

reader_counts compact_remote_counts(const compact_file* f) {
  return f->remote == nullptr ? reader_counts{0, 0} : f->remote->reader->counts();
}

int compact_verify_remote_stream(const compact_file* f, vexil_error* error) {
  const compact_remote* r = f->remote;
  if (r == nullptr) return VEXIL_OK;
  constexpr size_t CHUNK = size_t{4} << 20;
  std::vector<uint8_t> chunk(std::min<uint64_t>(CHUNK, std::max<uint64_t>(r->units_length, 1)));
  XXH64_state_t* state = XXH64_createState();
  if (state == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  XXH64_reset(state, 0);
  for (uint64_t at = 0; at < r->units_length; at += chunk.size()) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk.size(), r->units_length - at));
    const byte_range range{r->units_at + at, length, chunk.data()};
    const int status = r->reader->read(&range, 1, error);
    if (status != VEXIL_OK) {
      XXH64_freeState(state);
      return status;
    }
    XXH64_update(state, chunk.data(), length);
  }
  const uint64_t sum = XXH64_digest(state);
  XXH64_freeState(state);
  const uint8_t* entry = r->front + compact::SECTION_TABLE_AT + 24 * compact::SECTION_UNITS;
  if (sum != load64(entry + 16)) {
    return set_error(error, VEXIL_ERROR_LOAD, "%s: the units section is damaged (checksum)", r->reader->name());
  }
  return VEXIL_OK;
}
