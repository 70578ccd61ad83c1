/*
 * The overviews section as doc/compact-format.md lays it out ("The overviews section"), read field
 * by field: a count of 1 ... 16 and a zero, then an offset and a length per level, each level
 * lying after the list and inside the section and starting with the magic.
 */
#include <cstring>

#include "compact_reference/reference_decoder.h"
#include "compact_reference/reference_layout.h"
#include "vexil/query.h"

namespace {

uint64_t number_at(const uint8_t* p, uint32_t count) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < count; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

constexpr uint64_t LIST_HEAD = 8;
constexpr uint64_t LIST_ENTRY = 16;
constexpr uint64_t MOST_LEVELS = 16;
constexpr uint64_t SMALLEST_FILE = 168;

}  // namespace

int reference_overview_levels(const uint8_t* bytes, size_t size, std::vector<std::pair<size_t, size_t>>* levels,
                              std::string* why) {
  levels->clear();
  reference::layout l{};
  const int status = reference::read_layout(bytes, size, &l, why);
  if (status != 0) return status;
  const reference::extra_section* x = reference::find_section(l, reference::OVERVIEWS_KIND);
  reference::release_layout(&l);
  if (x == nullptr) return 0;
  const uint64_t count = x->length >= LIST_HEAD ? number_at(x->bytes, 4) : 0;
  if (count < 1 || count > MOST_LEVELS || number_at(x->bytes + 4, 4) != 0 ||
      x->length < LIST_HEAD + LIST_ENTRY * count) {
    return reference::refuse(VEXIL_ERROR_LOAD, "the overviews section's list is damaged", why);
  }
  const uint64_t list_end = LIST_HEAD + LIST_ENTRY * count;
  for (uint64_t i = 0; i < count; i++) {
    const uint64_t at = number_at(x->bytes + LIST_HEAD + LIST_ENTRY * i, 8);
    const uint64_t length = number_at(x->bytes + LIST_HEAD + LIST_ENTRY * i + 8, 8);
    if (at < list_end || at > x->length || length > x->length - at || length < SMALLEST_FILE ||
        std::memcmp(x->bytes + at, "VXCOMPCT", 8) != 0) {
      levels->clear();
      return reference::refuse(VEXIL_ERROR_LOAD,
                               "overview level " + std::to_string(i + 1) + " lies outside its section", why);
    }
    levels->emplace_back(static_cast<size_t>(x->bytes - bytes + at), static_cast<size_t>(length));
  }
  return 0;
}
