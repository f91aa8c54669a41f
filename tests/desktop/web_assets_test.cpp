// The embedded asset table: hashing, placement, exact lookup and decompression.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/web_assets.hpp"

namespace a = kav::assets;

namespace {

// Prints h1 and then h2, each from its lowest byte up, which is the byte order of the published
// vectors. An h1 of 0xe6a825ba047f81a3 comes out as "a3817f04ba25a8e6".
std::string hex_le(const a::Hash128& h) {
  std::string out;
  // Two hex digits and the closing NUL.
  char buf[3];
  for (std::uint64_t w : {h.h1, h.h2})
    for (int i = 0; i < 8; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>((w >> (8 * i)) & 0xff));
      out += buf;
    }
  return out;
}

// mt19937 gives the same sequence for a seed on every platform, so the contents are repeatable
// while still being nearly impossible to compress.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// A web build of the usual shape: an entry page, hashed chunks, fonts, logos.
std::vector<a::SourceFile> sample_build(std::size_t chunks) {
  // Five fixed files come before the chunks, so the list holds chunks + 5 entries; 100 chunks make
  // a table of 105.
  std::vector<a::SourceFile> files;
  files.push_back({"/index.html", "<!doctype html><html lang=\"es\"><body><div id=\"root\"></div></body></html>"});
  files.push_back({"/logo.png", random_bytes(3000, 1)});
  files.push_back({"/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"});
  files.push_back({"/lumt/logo-vantorel.png", random_bytes(900, 2)});
  files.push_back({"/assets/geist-latin-wght-normal-Ab3_x-9q.woff2", random_bytes(28000, 3)});
  for (std::size_t i = 0; i < chunks; ++i) {
    std::ostringstream name, body;
    // The index is written in decimal and the suffix in hex, because std::hex only acts on what
    // follows it. For i = 1 the suffix is 0x1000 + 77 = 0x104d, giving "/assets/chunk1-104d.js".
    name << "/assets/chunk" << i << "-" << std::hex << (0x1000 * i + 77) << ".js";
    body << "export const v" << i << " = " << i << ";\n";
    // Repeated lines make the body compress well, in contrast to the random fonts and images.
    for (int k = 0; k < 50; ++k) body << "console.log('line " << k << "');\n";
    files.push_back({name.str(), body.str()});
  }
  return files;
}

}  // namespace

TEST(SipHash, MatchesTheReferenceVectors) {
  // Reference key 00..0f, empty message, SipHash-2-4 with the 128-bit result.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(hex_le(a::siphash128(2, 4, k0, k1, "")), "a3817f04ba25a8e66df67214c7550293");
}

TEST(SipHash, OneThreeDiffersFromTwoFourAndDependsOnEveryByte) {
  // The baseline for the checks below, each of which changes one thing: the round counts, the key,
  // the case of the last letter, or the leading slash.
  const auto base = a::siphash13_128(0, 42, "/index.html");
  EXPECT_NE(hex_le(base), hex_le(a::siphash128(2, 4, 0, 42, "/index.html")));
  EXPECT_NE(hex_le(base), hex_le(a::siphash13_128(0, 43, "/index.html")));
  EXPECT_NE(hex_le(base), hex_le(a::siphash13_128(0, 42, "/index.htmL")));
  EXPECT_NE(hex_le(base), hex_le(a::siphash13_128(0, 42, "index.html")));
  // The path hashes are cut from the 128-bit result the way the lookup reads them.
  const auto h = a::path_hashes(42, "/index.html");
  // h1 is split into its high half (g) and low half (f1), and f2 is the low half of h2. Swapping
  // any of them would send lookups to other slots than the ones the table was built with.
  EXPECT_EQ(h.g, static_cast<std::uint32_t>(base.h1 >> 32));
  EXPECT_EQ(h.f1, static_cast<std::uint32_t>(base.h1));
  EXPECT_EQ(h.f2, static_cast<std::uint32_t>(base.h2));
}

TEST(AssetTable, DisplacedIndexWrapsModulo2To32) {
  a::PathHashes h{0, 0xffffffffu, 0x10u};
  // (0 + 0xffffffff * 2 + 0x10) mod 2^32 = 0xe, then mod 105.
  EXPECT_EQ(a::displaced_index(h, 2, 0, 105), 0xeu % 105);
  // 0x10 + 0xfffffff0 is exactly 2^32 and wraps to 0. In 64-bit arithmetic the sum would not wrap,
  // and 2^32 mod 105 would give 46.
  EXPECT_EQ(a::displaced_index(h, 0, 0xfffffff0u, 105), 0u);
}

TEST(AssetTable, EveryPathFindsItsOwnEntryAndNothingElseIsFound) {
  // These chunk counts make tables of 5, 6, 25, 105 and 305 files, from barely filled buckets to
  // many.
  for (std::size_t chunks : {0u, 1u, 20u, 100u, 300u}) {
    auto files = sample_build(chunks);
    auto built = a::build_table(files);
    ASSERT_EQ(built.entries.size(), files.size());
    // One displacement is stored per bucket, not per file.
    EXPECT_EQ(built.displacements.size(), a::bucket_count(files.size()));
    auto view = a::view_of(built);
    auto table = view.table();
    for (const auto& f : files) {
      const a::Entry* e = a::find(table, f.path);
      ASSERT_NE(e, nullptr) << f.path;
      EXPECT_EQ(e->path, f.path);
      EXPECT_EQ(a::decompress(*e), f.contents) << f.path;
    }
    // Lookup is by exact path. It adds no leading slash, folds no case, strips no trailing slash
    // or query, and does not turn "/" into the index page; a caller that wants any of this must do
    // it beforehand.
    EXPECT_EQ(a::find(table, "index.html"), nullptr);
    EXPECT_EQ(a::find(table, "/INDEX.html"), nullptr);
    EXPECT_EQ(a::find(table, "/Index.html"), nullptr);
    EXPECT_EQ(a::find(table, "/index.html/"), nullptr);
    EXPECT_EQ(a::find(table, "/index.html?x=1"), nullptr);
    EXPECT_EQ(a::find(table, ""), nullptr);
    EXPECT_EQ(a::find(table, "/"), nullptr);
  }
}

// 105 / 21 makes an average of five paths per bucket.
TEST(AssetTable, TableOf105AssetsUsesTwentyOneBuckets) { EXPECT_EQ(a::bucket_count(105), 21u); }

TEST(AssetTable, APathThatLandsOnAnotherPathsEntryIsNotFound) {
  auto files = sample_build(40);
  const auto built = a::build_table(files);
  auto view = a::view_of(built);
  auto table = view.table();
  // With as many slots as paths, every foreign path lands on some real entry.
  int collisions = 0;
  for (int i = 0; i < 200; ++i) {
    std::string probe = "/assets/missing-" + std::to_string(i) + ".js";
    // slot_of gives a valid slot for any text, present in the table or not. The hash alone
    // therefore proves nothing, and find has to compare the stored path before it returns an
    // entry.
    const std::size_t slot = a::slot_of(table, probe);
    ASSERT_LT(slot, table.entries.size());
    EXPECT_NE(table.entries[slot].path, probe);
    EXPECT_EQ(a::find(table, probe), nullptr) << probe << " matched " << table.entries[slot].path;
    ++collisions;
  }
  EXPECT_EQ(collisions, 200);
}

TEST(AssetTable, IncompressibleFontStillRoundTripsByteForByte) {
  std::vector<a::SourceFile> files = {{"/index.html", "<html></html>"},
                                      {"/assets/font-x.woff2", random_bytes(70000, 9)}};
  // Random bytes cannot shrink, and brotli adds its own framing, so this covers the case where
  // size, the length of the stream, exceeds the length of the file.
  auto built = a::build_table(files);
  auto view = a::view_of(built);
  const a::Entry* font = a::find(view.table(), "/assets/font-x.woff2");
  ASSERT_NE(font, nullptr);
  EXPECT_GT(font->size, files[1].contents.size());  // the stream is longer than the file
  auto out = a::decompress(*font);
  // Checked before the dereference below, since decompress answers with an empty optional when it
  // fails.
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, files[1].contents);
}

TEST(AssetTable, DamagedStreamsAreRefused) {
  std::string stream = a::brotli_compress("hello hello hello hello");
  EXPECT_EQ(a::brotli_decompress(reinterpret_cast<const unsigned char*>(stream.data()), stream.size()),
            "hello hello hello hello");
  // Two bytes short, the stream never reaches its end, and the partial output must not be
  // returned.
  EXPECT_FALSE(a::brotli_decompress(reinterpret_cast<const unsigned char*>(stream.data()), stream.size() - 2));
  std::string trailing = stream + "x";
  // The stream itself is complete here, but a leftover byte after its end is refused as well.
  EXPECT_FALSE(a::brotli_decompress(reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()));
}

TEST(AssetTable, BuildRefusesDuplicatesAndEmptyLists) {
  EXPECT_THROW(a::build_table({}), std::runtime_error);
  // Equal paths hash alike under every key, so no displacement could ever give them separate
  // slots. The differing contents show that the path alone decides.
  EXPECT_THROW(a::build_table({{"/a.js", "1"}, {"/a.js", "2"}}), std::runtime_error);
}

TEST(AssetTable, SameFilesGiveTheSameTable) {
  auto files = sample_build(30);
  auto one = a::build_table(files);
  auto two = a::build_table(files);
  // The key has to follow from the files alone. A key drawn at random would give a different table
  // for each build of the same input.
  EXPECT_EQ(one.key, two.key);
  ASSERT_EQ(one.entries.size(), two.entries.size());
  for (std::size_t i = 0; i < one.entries.size(); ++i) EXPECT_EQ(one.entries[i].first, two.entries[i].first);
}

TEST(AssetTable, ContentTypesByExtension) {
  // Types are compared without a charset, and an extension that is not known gives an empty
  // string, not a general default.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},           {"/assets/index-AbCd_e-1.js", "text/javascript"},
               {"/assets/index-x.css", "text/css"},     {"/icon.svg", "image/svg+xml"},
               {"/logo.png", "image/png"},              {"/assets/geist-x.woff2", "font/woff2"},
               {"/assets/thing.unknownext", ""}};
  for (const auto& c : cases) EXPECT_EQ(a::content_type_for(c.path), c.type) << c.path;
}
