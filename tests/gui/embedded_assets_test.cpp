// The asset table compiled into the program against the web build it came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/embedded_assets.hpp"

namespace fs = std::filesystem;
namespace a = kav::assets;

namespace {
// Binary mode keeps the bytes unchanged for the exact comparison; a file that cannot be opened
// reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST(EmbeddedAssets, EveryFileOfTheWebBuildIsFoundAndDecompressesExactly) {
  const a::Table& t = a::embedded_asset_table;
  const fs::path dist = KAV_WEB_DIST;
  std::size_t files = 0, fonts = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    // Table keys start with a slash and are relative to the build folder: assets/x.js under it is
    // looked up as "/assets/x.js".
    const std::string path = "/" + fs::relative(e.path(), dist).generic_string();
    const a::Entry* entry = a::find(t, path);
    ASSERT_NE(entry, nullptr) << path;
    auto raw = a::decompress(*entry);
    ASSERT_TRUE(raw.has_value()) << path;
    EXPECT_EQ(*raw, read(e.path())) << path;
    // The length test comes first because size() - 6 is unsigned and would wrap on a shorter path,
    // making substr throw.
    if (path.size() > 6 && path.substr(path.size() - 6) == ".woff2") ++fonts;
    ++files;
  }
  // The loop shows that each file has an entry; equal totals also rule out leftover entries with
  // no file behind them.
  EXPECT_EQ(files, t.entries.size());
  EXPECT_EQ(t.displacements.size(), a::bucket_count(files));
  EXPECT_GT(fonts, 0u) << "the web build ships its fonts";
}

TEST(EmbeddedAssets, OnlyExactPathsAreFound) {
  const a::Table& t = a::embedded_asset_table;
  ASSERT_NE(a::find(t, "/index.html"), nullptr);
  EXPECT_EQ(a::find(t, "index.html"), nullptr);
  EXPECT_EQ(a::find(t, "/Index.html"), nullptr);
  EXPECT_EQ(a::find(t, "/INDEX.HTML"), nullptr);
  // A foreign path lands on some real entry's slot and still finds nothing.
  for (const char* probe : {"/assets/nothing.js", "/index.htm", "/logo.PNG", "/../index.html"}) {
    // A slot is computed even for an unknown path, so only comparing the stored path can reject
    // it. The bound is asserted before the slot indexes entries.
    const auto slot = a::slot_of(t, probe);
    ASSERT_LT(slot, t.entries.size());
    EXPECT_NE(t.entries[slot].path, probe);
    EXPECT_EQ(a::find(t, probe), nullptr) << probe;
  }
}

TEST(EmbeddedAssets, EntryPageIsTheBuiltOne) {
  const a::Entry* index = a::find(a::embedded_asset_table, "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = a::decompress(*index);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<div id=\"root\""), std::string::npos);
  EXPECT_NE(html->find("<title>Kav·</title>"), std::string::npos);
  EXPECT_EQ(html->find("/src/main.tsx"), std::string::npos) << "the table holds the built page, not the source";
}
