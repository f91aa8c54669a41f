/*
 * Builds and reads a table of compressed files in which each path has exactly one slot. Building
 * draws keys from a seeded stream until one lets every bucket of paths find free slots, then
 * compresses the files into those slots. Lookup repeats the same hashing with the stored key and
 * displacements, and compares the path found there. Hashing, bucket choice and slot arithmetic are
 * shared by both sides, so a change to them invalidates tables already generated.
 */
#include "core/web_assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>

namespace kav::assets {

namespace {

// b must lie between 1 and 63: a shift by 64 is undefined for a 64-bit value.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
};

// Assembles the word byte by byte, so the hash depends neither on the machine's byte order nor on
// the alignment of p.
std::uint64_t read_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// splitmix64: a reproducible stream of candidate keys, so the same files always give
// the same table.
std::uint64_t next_key(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // the 128-bit variant
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t len = data.size();
  const std::size_t whole = len - (len % 8);
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = read_le64(bytes + i);
    s.v3 ^= m;
    s.rounds(c_rounds);
    s.v0 ^= m;
  }
  // The last block holds the length modulo 256 in its top byte and the 0 to 7 left-over bytes
  // below it, lowest first. For 10 bytes, whole is 8, bytes 8 and 9 fill the two low bytes and the
  // top byte is 10.
  std::uint64_t b = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t i = 0; i < len % 8; ++i) b |= static_cast<std::uint64_t>(bytes[whole + i]) << (8 * i);
  s.v3 ^= b;
  s.rounds(c_rounds);
  s.v0 ^= b;
  s.v2 ^= 0xee;
  s.rounds(d_rounds);
  Hash128 out;
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  // Changes the state between the two halves, so that h2 comes from further mixing and does not
  // repeat h1.
  s.v1 ^= 0xdd;
  s.rounds(d_rounds);
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

PathHashes path_hashes(std::uint64_t key, std::string_view path) {
  // The high half of h1 chooses the bucket, its low half and the low half of h2 feed the slot
  // arithmetic; the high half of h2 is not used.
  Hash128 h = siphash13_128(0, key, path);
  return PathHashes{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                    static_cast<std::uint32_t>(h.h2)};
}

std::size_t displaced_index(const PathHashes& h, std::uint32_t d1, std::uint32_t d2, std::size_t entries) {
  // With f1 = 3, f2 = 5, d1 = 2, d2 = 1 and 7 entries, v is 1 + 6 + 5 = 12 and the slot is 5. The
  // unsigned 32-bit wrap is part of the result, so a wider type would move paths.
  std::uint32_t v = d2 + h.f1 * d1 + h.f2;  // wraps modulo 2^32
  return static_cast<std::size_t>(v) % entries;
}

std::size_t slot_of(const Table& table, std::string_view path) {
  PathHashes h = path_hashes(table.key, path);
  const Displacement& d = table.displacements[h.g % table.displacements.size()];
  return displaced_index(h, d.d1, d.d2, table.entries.size());
}

const Entry* find(const Table& table, std::string_view path) {
  // slot_of takes remainders by both sizes, so neither may be zero.
  if (table.entries.empty() || table.displacements.empty()) return nullptr;
  const Entry& candidate = table.entries[slot_of(table, path)];
  // A path outside the table lands on some slot too; only this comparison tells it from a stored
  // one.
  return candidate.path == path ? &candidate : nullptr;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r;
  do {
    // With no output space offered, the decoder keeps its output in its own buffer. TakeOutput
    // lends a pointer into that buffer, so each chunk is copied before the decoder is called
    // again. A truncated stream ends the loop asking for more input, which the check below treats
    // as damage.
    std::size_t avail_out = 0;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    std::size_t chunk = 0;
    const std::uint8_t* produced = BrotliDecoderTakeOutput(st, &chunk);
    if (chunk > 0) out.append(reinterpret_cast<const char*>(produced), chunk);
    while (BrotliDecoderHasMoreOutput(st)) {
      produced = BrotliDecoderTakeOutput(st, &chunk);
      out.append(reinterpret_cast<const char*>(produced), chunk);
    }
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // A stream must end exactly at its last byte; trailing bytes mean damage.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> decompress(const Entry& entry) { return brotli_decompress(entry.data, entry.size); }

std::string_view content_type_for(std::string_view path) {
  // Compares case-sensitively: "a.png" matches, "A.PNG" gets the empty type.
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".json")) return "application/json";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".webp")) return "image/webp";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".mp3")) return "audio/mpeg";
  if (ends(".txt")) return "text/plain";
  return {};
}

// Rounds up, so 11 paths get 3 buckets, and stays at least 1 so that the remainder by the bucket
// count is defined.
std::size_t bucket_count(std::size_t n) { return std::max<std::size_t>(1, (n + 4) / 5); }

std::string brotli_compress(std::string_view raw, int quality) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(raw.size());
  // The library returns 0 when the bound does not fit a size_t.
  if (bound == 0) bound = raw.size() + 1024;
  std::string out(bound, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli: compression failed");
  // The encoder has replaced size, the room it was given, with the number of bytes written.
  out.resize(size);
  return out;
}

namespace {

// Tries to place every path with one key; the slot of each path on success.
std::optional<std::pair<std::vector<Displacement>, std::vector<std::size_t>>> place(
    const std::vector<SourceFile>& files, std::uint64_t key) {
  const std::size_t n = files.size();
  const std::size_t r = bucket_count(n);
  std::vector<PathHashes> hashes;
  hashes.reserve(n);
  for (const auto& f : files) hashes.push_back(path_hashes(key, f.path));
  std::vector<std::vector<std::size_t>> buckets(r);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % r].push_back(i);
  std::vector<std::size_t> order(r);
  std::iota(order.begin(), order.end(), 0);
  // The fullest buckets go first, while many slots are free, since all their members must fit with
  // one displacement pair. The stable sort keeps equal buckets in index order, so the same files
  // give the same placement.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<Displacement> disps(r);
  std::vector<std::size_t> slot_of_file(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> trial;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    // d1 separates members and d2 shifts them together. With n = 5 and two members with f1 of 1
    // and 2 and f2 of 0, every pair with d1 = 0 makes them collide; d1 = 1, d2 = 0 puts them in
    // slots 1 and 2.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        bool ok = true;
        for (std::size_t m : members) {
          std::size_t idx = displaced_index(hashes[m], d1, d2, n);
          // A slot may be held by an earlier bucket or by a member of this one. Slots are marked
          // taken only once the whole bucket fits, so a failed pair leaves nothing to undo.
          if (taken[idx] || std::find(trial.begin(), trial.end(), idx) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(idx);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < members.size(); ++k) {
          taken[trial[k]] = true;
          slot_of_file[members[k]] = trial[k];
        }
        disps[b] = Displacement{d1, d2};
        placed = true;
      }
    }
    // One bucket without a fit rejects the key as a whole; build_table then draws the next one.
    if (!placed) return std::nullopt;
  }
  return std::make_pair(std::move(disps), std::move(slot_of_file));
}

}  // namespace

BuiltTable build_table(const std::vector<SourceFile>& files, std::uint64_t seed) {
  if (files.empty()) throw std::runtime_error("asset table: no files");
  // Equal paths hash alike under every key, so a duplicate would otherwise use up all the attempts
  // before failing.
  std::set<std::string_view> seen;
  for (const auto& f : files)
    if (!seen.insert(f.path).second) throw std::runtime_error("asset table: duplicate path " + f.path);

  std::uint64_t state = seed;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::uint64_t key = next_key(state);
    auto placed = place(files, key);
    if (!placed) continue;
    BuiltTable out;
    out.key = key;
    out.displacements = std::move(placed->first);
    out.entries.resize(files.size());
    // placed->second maps a file's index to its slot. Compression waits until a key has worked, so
    // rejected keys cost only hashing and placement.
    for (std::size_t i = 0; i < files.size(); ++i)
      out.entries[placed->second[i]] = {files[i].path, brotli_compress(files[i].contents)};
    return out;
  }
  throw std::runtime_error("asset table: no key places every path");
}

TableView view_of(const BuiltTable& built) {
  TableView v;
  v.key = built.key;
  v.displacements = built.displacements;
  for (const auto& [path, data] : built.entries)
    v.entries.push_back(Entry{path, reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  return v;
}

}  // namespace kav::assets
