#pragma once
// The web application compiled into the program: a table of Brotli streams keyed by
// path, found through a minimal perfect hash (SipHash-1-3, then CHD displacements).
// The build-time generator (tools/kav_assetgen.cpp) and the host share this code, so
// the placement the generator writes is exactly the one the lookup reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::assets {

struct Hash128 {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
};

// SipHash with `c` compression and `d` finalisation rounds and the 128-bit result.
Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);
inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash128(1, 3, k0, k1, data);
}

// The three numbers the placement uses, from a path and the table key.
struct PathHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};
PathHashes path_hashes(std::uint64_t key, std::string_view path);

// (d2 + f1 * d1 + f2) mod 2^32, mod `entries`.
std::size_t displaced_index(const PathHashes& h, std::uint32_t d1, std::uint32_t d2, std::size_t entries);

struct Entry {
  std::string_view path;
  const unsigned char* data = nullptr;  // the file's whole Brotli stream
  std::size_t size = 0;
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct Table {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;
};

// Exact lookup: the entry whose path equals `path` byte for byte, else nullptr.
const Entry* find(const Table& table, std::string_view path);
// The slot a path lands on, whatever it holds (tests use it to build collisions).
std::size_t slot_of(const Table& table, std::string_view path);

// Decompresses one entry into a new buffer; nullopt when the stream is damaged.
std::optional<std::string> decompress(const Entry& entry);
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// Content type by extension; empty for an unknown one.
std::string_view content_type_for(std::string_view path);

// ---- building (the generator, and tests that build small tables) -------------

struct SourceFile {
  std::string path;      // "/index.html", "/assets/x.js"
  std::string contents;  // raw bytes
};

struct BuiltTable {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::pair<std::string, std::string>> entries;  // path, Brotli stream, in slot order
};

// Number of displacement buckets for `n` paths (about five paths per bucket).
std::size_t bucket_count(std::size_t n);

std::string brotli_compress(std::string_view raw, int quality = 11);

// Compresses every file and places the paths; throws std::runtime_error when no key
// places them (duplicate paths, or an empty list).
BuiltTable build_table(const std::vector<SourceFile>& files, std::uint64_t seed = 0x4b6176c2b7ULL);

// A view over a built table, for lookups in tests.
struct TableView {
  std::vector<Entry> entries;
  std::vector<Displacement> displacements;
  Table table() const { return Table{key, displacements, entries}; }
  std::uint64_t key = 0;
};
TableView view_of(const BuiltTable& built);
// The view points into the built table's strings: never over a temporary.
TableView view_of(const BuiltTable&&) = delete;

}  // namespace kav::assets
