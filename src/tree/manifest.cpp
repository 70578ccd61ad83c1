/*
 * Turns the description of a stored structure into one line of JSON and back, and checks the
 * structure's files against it. On the way out, record_files fills in sizes and XXH64 sums, then
 * write_manifest serialises the manifest as it stands, so the files must be recorded first. On the
 * way in, read_manifest loads the text and parse_manifest tests the text's own checksum before it
 * looks at a single field; verify_files then compares the directory with the result. The calls
 * share no state but the structure_manifest passed between them. File operations report errno
 * values, while the parser has its own small status codes.
 */
#include "tree/manifest.h"

#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "tree/safe_files.h"
#include "tree/tree.h"
#include "tree/tree_files.h"
#include "status/console.h"

namespace {

using json = nlohmann::ordered_json;

// The manifest's own checksum, its last field, written exactly so (doc/manifest.md).
constexpr const char* CHECKSUM_KEY = "\"manifest_xxh64\"";
constexpr const char* CHECKSUM_FIELD = ",\"manifest_xxh64\":\"";

// The keys of a manifest written before manifests had a checksum.
constexpr const char* UNSEALED_KEYS[] = {
    "format", "format_version", "program_version", "grouping",    "delta",  "nx",         "ny",   "nz",
    "k",      "tree_depth",     "padded_side",     "sample_type", "raster", "band_order", "files"};

// Leading zeros are kept, so 255 becomes 00000000000000ff. parse_hex64 refuses shorter text, and
// check_manifest_checksum relies on the fixed width to cut the field out by length. The buffer
// holds 16 digits and the terminating zero.
std::string hex64(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

// Accepts just the form hex64 writes: 16 digits, letters in lower case. Sixteen digits fill 64
// bits exactly, so the value cannot overflow, and *v is left alone unless the whole text passes.
bool parse_hex64(const std::string& text, uint64_t* v) {
  if (text.size() != 16) return false;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  *v = value;
  return true;
}

// A plain file name: no directory part, not "." or "..", nothing that could leave the directory.
bool plain_name(const std::string& name) {
  // verify_files joins these names to the directory with a slash. A zero byte is refused as well
  // because c_str() would end the path there, and a different file from the one named would be
  // opened.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Reads key `key` of o as an unsigned integer from low to high. @return false with *why set.
bool take_unsigned(const json& o, const char* key, uint64_t low, uint64_t high, uint64_t* v, std::string* why) {
  const auto it = o.find(key);
  if (it == o.end()) {
    *why = std::string("the key \"") + key + "\" is missing";
    return false;
  }
  // The type test comes first, so negative numbers, fractions and strings are refused before get
  // is called. Both bounds are inclusive: with 0 to 65535, the value 65535 passes and 65536 does
  // not.
  if (!it->is_number_unsigned() || it->get<uint64_t>() < low || it->get<uint64_t>() > high) {
    *why = std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) + " to " +
           std::to_string(high);
    return false;
  }
  *v = it->get<uint64_t>();
  return true;
}

// The narrowing loses nothing as long as high is at most UINT32_MAX; a caller must not pass a
// larger bound.
bool take_u32(const json& o, const char* key, uint64_t low, uint64_t high, uint32_t* v, std::string* why) {
  uint64_t wide = 0;
  if (!take_unsigned(o, key, low, high, &wide, why)) return false;
  *v = static_cast<uint32_t>(wide);
  return true;
}

bool take_string(const json& o, const char* key, std::string* v, std::string* why) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) {
    *why = std::string("the key \"") + key + "\" is missing or not a string";
    return false;
  }
  *v = it->get<std::string>();
  return true;
}

// Stops multiplying once p exceeds UINT32_MAX. With a base of at most 65535 the last product stays
// below 2^48, so it cannot wrap round to a plausible value: base 2 with exponent 63 ends at 2^32,
// which no 32-bit padded side can equal.
uint64_t power(uint64_t base, uint32_t exponent) {
  uint64_t p = 1;
  for (uint32_t i = 0; i < exponent && p <= UINT32_MAX; i++) p *= base;
  return p;
}

}  // namespace

// buf must have room for PATH_BUFFER_SIZE bytes.
void format_manifest_file_name_in(char* buf, const char* dir, uint32_t k_val) {
  std::snprintf(buf, PATH_BUFFER_SIZE, "%s", tree_file_path(dir, k_val, "manifest.json").c_str());
}

namespace {

// Bytes read at a time while hashing.
constexpr size_t CHUNK = 1 << 20;

// checksum_file with a caller's buffer of CHUNK bytes: a structure has hundreds of small files,
// and a fresh large buffer for each (mapped anew and faulted in page by page) costs more than
// hashing them.
int checksum_with(const char* name, uint8_t* chunk, uint64_t* size, uint64_t* xxh64) {
  // Cleared so that a failed open which sets no errno is reported as EIO and not as some earlier
  // call's error.
  errno = 0;
  FILE* f = open_regular_file(name);
  if (f == nullptr) return errno != 0 ? errno : EIO;
  XXH64_state_t* state = XXH64_createState();
  if (state == nullptr) {
    std::fclose(f);
    return ENOMEM;
  }
  // Seed 0 here must match the seed used when the recorded sums were made, or every file would
  // appear changed.
  XXH64_reset(state, 0);
  uint64_t total = 0;
  int error = 0;
  for (;;) {
    const ssize_t got = read(fileno(f), chunk, CHUNK);
    // A read interrupted by a signal is tried again; otherwise it would count as a failed file.
    // Zero bytes means the end of the file and leaves error at 0.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno != 0 ? errno : EIO;
      break;
    }
    XXH64_update(state, chunk, static_cast<size_t>(got));
    total += static_cast<uint64_t>(got);
  }
  std::fclose(f);
  *size = total;
  *xxh64 = XXH64_digest(state);
  XXH64_freeState(state);
  // After a read error, size and sum cover only the bytes read so far, so callers must test the
  // result before using them.
  return error;
}

}  // namespace

// Allocates a buffer for this one call; record_files and verify_files call checksum_with directly
// to reuse theirs.
int checksum_file(const char* name, uint64_t* size, uint64_t* xxh64) {
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[CHUNK]);
  return checksum_with(name, chunk.get(), size, xxh64);
}

std::string manifest_to_json(const structure_manifest& m) {
  json files = json::array();
  for (const manifest_file& f : m.files)
    files.push_back({{"name", f.name}, {"size", f.size}, {"xxh64", hex64(f.xxh64)}});
  json o = {
      {"format", MANIFEST_FORMAT},
      {"format_version", MANIFEST_FORMAT_VERSION},
      {"program_version", m.program_version},
      {"grouping", m.irregular ? "irregular" : "regular"},
      {"delta", m.delta},
      {"nx", m.nx},
      {"ny", m.ny},
      {"nz", m.nz},
      {"k", m.k},
      {"tree_depth", m.tree_depth},
      {"padded_side", m.padded_side},
      {"sample_type", m.is_signed ? "signed" : "unsigned"},
      {"raster", {{"name", m.raster_name}, {"size", m.raster_size}}},
      {"band_order", m.band_order},
      {"files", files},
  };
  // Names come from the command line and may not be UTF-8: such bytes are replaced, not refused.
  const std::string text = o.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // The checksum covers the text as it would be without its own field (doc/manifest.md), and the
  // field goes last, just before the closing brace.
  const uint64_t sum = XXH64(text.data(), text.size(), 0);
  // Dropping the last two characters removes the closing brace and the newline, and both are put
  // back after the field. Cutting the field out again therefore gives exactly the text that was
  // hashed, which check_manifest_checksum depends on.
  return text.substr(0, text.size() - 2) + CHECKSUM_FIELD + hex64(sum) + "\"}\n";
}

int check_manifest_checksum(const std::string& text, bool* sealed, std::string* why) {
  *sealed = false;
  // Searches from the end because the writer puts the field last.
  const size_t at = text.rfind(CHECKSUM_FIELD);
  if (at == std::string::npos) {
    if (text.find(CHECKSUM_KEY) == std::string::npos) return 0;  // written before manifests had one
    *why = "its checksum field is not where the writer puts it";
    return 1;
  }
  const size_t digits = at + std::strlen(CHECKSUM_FIELD);
  uint64_t stored = 0;
  // The length test guards the index of the closing quote: 16 digits and that quote must follow
  // the field's opening text.
  if (text.size() < digits + 16 + 1 || !parse_hex64(text.substr(digits, 16), &stored) || text[digits + 16] != '"') {
    *why = "its checksum field is malformed";
    return 1;
  }
  std::string rest = text;
  // Removes the 19 characters of CHECKSUM_FIELD, the 16 digits and the closing quote, 36 in all.
  // Whatever follows the field stays in the text and is hashed too, so a change after it is also
  // noticed.
  rest.erase(at, digits + 17 - at);
  const uint64_t sum = XXH64(rest.data(), rest.size(), 0);
  if (sum != stored) {
    *why = "its text hashes to xxh64 " + hex64(sum) + ", its checksum says " + hex64(stored);
    return 1;
  }
  *sealed = true;
  return 0;
}

namespace {

/* manifest_from_json, but @return 2 for damage (*why the detail alone): a checksum that fails,
 * or a manifest without one that holds a key no such manifest had. */
int parse_manifest(const std::string& text, structure_manifest* m, std::string* why) {
  *m = structure_manifest{};
  bool sealed = false;
  // Comes before parsing so that altered text is reported as damage (2) and not as whichever
  // syntax or field error the change happens to cause.
  if (check_manifest_checksum(text, &sealed, why) != 0) return 2;
  // With exceptions turned off, a syntax error yields a discarded value, which the next test
  // catches.
  const json o = json::parse(text, nullptr, false);
  if (o.is_discarded() || !o.is_object()) {
    *why = "it is not a JSON object";
    return 1;
  }
  m->sealed = sealed;
  // If a letter of the checksum's key is altered, neither search in check_manifest_checksum finds
  // it and the text passes as unsealed. The unknown key then gives it away here. Only top-level
  // keys are compared.
  if (!sealed) {
    // A manifest without a checksum is taken only as older builds wrote it: a key of another
    // name is more likely the checksum's own name damaged than anything those builds wrote.
    for (const auto& item : o.items()) {
      bool known = false;
      for (const char* key : UNSEALED_KEYS) known = known || item.key() == key;
      if (!known) {
        *why = "it has no checksum of its own, and a key \"" + item.key() + "\" that no manifest without one has";
        return 2;
      }
    }
  }
  std::string format, grouping, sample_type;
  uint32_t version = 0;
  if (!take_string(o, "format", &format, why)) return 1;
  if (format != MANIFEST_FORMAT) {
    *why = "its format is \"" + format + "\", not \"" + MANIFEST_FORMAT + "\"";
    return 1;
  }
  if (!take_u32(o, "format_version", 0, UINT32_MAX, &version, why)) return 1;
  if (version != MANIFEST_FORMAT_VERSION) {
    *why = "its format version is " + std::to_string(version) + "; this program reads version " +
           std::to_string(MANIFEST_FORMAT_VERSION);
    return 1;
  }
  if (!take_string(o, "program_version", &m->program_version, why) || !take_string(o, "grouping", &grouping, why) ||
      !take_string(o, "sample_type", &sample_type, why)) {
    return 1;
  }
  if (grouping != "regular" && grouping != "irregular") {
    *why = "its grouping must be \"regular\" or \"irregular\"";
    return 1;
  }
  if (sample_type != "unsigned" && sample_type != "signed") {
    *why = "its sample type must be \"unsigned\" or \"signed\"";
    return 1;
  }
  m->irregular = grouping == "irregular";
  m->is_signed = sample_type == "signed";
  if (!take_u32(o, "delta", 0, 65535, &m->delta, why) || !take_u32(o, "nx", 1, 65535, &m->nx, why) ||
      !take_u32(o, "ny", 1, 65535, &m->ny, why) || !take_u32(o, "nz", 1, 65535, &m->nz, why) ||
      !take_u32(o, "k", 2, 65535, &m->k, why) || !take_u32(o, "tree_depth", 1, 64, &m->tree_depth, why) ||
      !take_u32(o, "padded_side", 1, UINT32_MAX, &m->padded_side, why)) {
    return 1;
  }
  // tree_depth is at least 1, so the subtraction cannot wrap. For nx 100, ny 60 and k 2, a depth
  // of 8 gives 2^7 = 128, which covers both sides; a padded side of 64 with depth 7 would fail on
  // nx.
  if (power(m->k, m->tree_depth - 1) != m->padded_side || m->padded_side < m->nx || m->padded_side < m->ny) {
    *why = "its padded side is not k^(tree_depth - 1) or does not hold nx and ny";
    return 1;
  }
  const auto raster = o.find("raster");
  if (raster == o.end() || !raster->is_object() || !take_string(*raster, "name", &m->raster_name, why) ||
      !take_unsigned(*raster, "size", 0, UINT64_MAX, &m->raster_size, why)) {
    // When raster is an object, the more exact message from take_string or take_unsigned is kept.
    if (why->empty() || raster == o.end() || !raster->is_object()) *why = "its \"raster\" is missing or malformed";
    return 1;
  }
  const auto order = o.find("band_order");
  if (order == o.end() || !order->is_array() || order->size() != m->nz) {
    *why = "its band order must list the nz bands";
    return 1;
  }
  std::vector<uint8_t> seen(m->nz, 0);
  for (const json& b : *order) {
    // The list has nz entries, so if each is below nz and none repeats, every band occurs once.
    // With nz 3, the order 0, 2, 2 fails at its third entry. The range test must precede the
    // lookup in seen, which has nz elements.
    if (!b.is_number_unsigned() || b.get<uint64_t>() >= m->nz || seen[b.get<uint64_t>()]) {
      *why = "its band order is not a permutation of the bands";
      return 1;
    }
    seen[b.get<uint64_t>()] = 1;
    m->band_order.push_back(static_cast<uint16_t>(b.get<uint64_t>()));
  }
  const auto files = o.find("files");
  if (files == o.end() || !files->is_array()) {
    *why = "its list of files is missing";
    return 1;
  }
  for (const json& f : *files) {
    manifest_file entry{};
    std::string sum;
    if (!f.is_object() || !take_string(f, "name", &entry.name, why) ||
        !take_unsigned(f, "size", 0, UINT64_MAX, &entry.size, why) || !take_string(f, "xxh64", &sum, why) ||
        !parse_hex64(sum, &entry.xxh64)) {
      *why = "an entry of its list of files is malformed";
      return 1;
    }
    if (!plain_name(entry.name)) {
      *why = "it names the file \"" + entry.name + "\", which is not a plain name in its own directory";
      return 1;
    }
    m->files.push_back(entry);
  }
  return 0;
}

}  // namespace

// Folds damage into the general failure status and marks it in the message instead; read_manifest
// passes the 2 through.
int manifest_from_json(const std::string& text, structure_manifest* m, std::string* why) {
  const int status = parse_manifest(text, m, why);
  if (status == 2) *why = "it is damaged: " + *why;
  return status == 0 ? 0 : 1;
}

int write_manifest(const char* dir, uint32_t k_val, const structure_manifest& m) {
  char name[PATH_BUFFER_SIZE];
  format_manifest_file_name_in(name, dir, k_val);
  atomic_file out;
  int error = atomic_open(&out, name);
  if (error != 0) return error;
  const std::string text = manifest_to_json(m);
  // The commit is reached only with the complete text written; a short write abandons the output
  // and returns EIO.
  if (std::fwrite(text.data(), 1, text.size(), out.f) != text.size()) {
    atomic_abandon(&out);
    return EIO;
  }
  return atomic_commit(&out);
}

// Returns 0 on success, -1 when there is no manifest, 1 when it cannot be read or accepted, and 2
// when it is damaged. On -1 *why stays empty. After a failure *m may be partly filled.
int read_manifest(const char* dir, uint32_t k_val, structure_manifest* m, std::string* why) {
  why->clear();
  char name[PATH_BUFFER_SIZE];
  format_manifest_file_name_in(name, dir, k_val);
  std::vector<uint8_t> bytes;
  const int error = read_file_bytes(name, &bytes);
  if (error == ENOENT) return -1;
  if (error != 0) {
    *why = error == ENOTSUP ? "it is not a regular file" : std::strerror(error);
    return 1;
  }
  const std::string text(bytes.begin(), bytes.end());
  return parse_manifest(text, m, why);
}

int remove_manifest(const char* dir, uint32_t k_val) {
  char name[PATH_BUFFER_SIZE];
  format_manifest_file_name_in(name, dir, k_val);
  // A manifest that is already absent counts as removed.
  if (std::remove(name) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Replaces the manifest's file list, keeping the order of names. It stops at the first file that
// fails, with its path in *failed and the entries before it still in m.
int record_files(const char* dir, const std::vector<std::string>& names, structure_manifest* m, std::string* failed) {
  m->files.clear();
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[CHUNK]);
  for (const std::string& n : names) {
    const std::string path = std::string(dir) + "/" + n;
    manifest_file entry{n, 0, 0};
    const int error = checksum_with(path.c_str(), chunk.get(), &entry.size, &entry.xxh64);
    if (error != 0) {
      *failed = path;
      return error;
    }
    m->files.push_back(entry);
  }
  return 0;
}

// Returns how many listed files have a problem, carrying on after each one. Without check_sums
// only presence, type and size are compared, so altered content of the same length goes unnoticed.
uint32_t verify_files(const char* dir, const structure_manifest& m, FILE* report, bool check_sums) {
  uint32_t damaged = 0;
  std::unique_ptr<uint8_t[]> chunk(check_sums ? new uint8_t[CHUNK] : nullptr);
  for (const manifest_file& f : m.files) {
    const std::string path = std::string(dir) + "/" + f.name;
    uint64_t size = 0, sum = 0;
    int error = 0;
    if (check_sums) {
      error = checksum_with(path.c_str(), chunk.get(), &size, &sum);
    } else {
      FILE* in = open_regular_file(path.c_str());
      error = in == nullptr ? (errno != 0 ? errno : EIO) : 0;
      if (in != nullptr) {
        std::fseek(in, 0, SEEK_END);
        size = static_cast<uint64_t>(std::ftell(in));
        std::fclose(in);
      }
    }
    const char* problem = nullptr;
    std::string detail;
    // The first matching problem is the one reported, so a file of the wrong size gets no checksum
    // message. Each file adds at most one to the count.
    if (error == ENOENT) {
      problem = "is missing";
    } else if (error == ENOTSUP) {
      problem = "is not a regular file";
    } else if (error != 0) {
      problem = "cannot be read";
      detail = std::strerror(error);
    } else if (size != f.size) {
      problem = "has another size";
      detail = std::to_string(size) + " bytes, the manifest says " + std::to_string(f.size);
    } else if (check_sums && sum != f.xxh64) {
      problem = "has another checksum";
      detail = "xxh64 " + hex64(sum) + ", the manifest says " + hex64(f.xxh64);
    }
    if (problem == nullptr) continue;
    damaged++;
    const std::string line = path + " " + problem + (detail.empty() ? "" : " (" + detail + ")") + "\n";
    if (report != nullptr) {
      std::fwrite(line.data(), 1, line.size(), report);
    } else {
      // The line goes through a "%s" format because a file name may contain percent signs.
      console_err("%s", line.c_str());
    }
  }
  return damaged;
}
