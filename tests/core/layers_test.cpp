// The native side's rooms, and the rule between them: a file may include its own room and
// the rooms below it, never one above. Every file under src/ belongs to exactly one room;
// a new folder must be placed here before it builds into the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav {
namespace {

namespace fs = std::filesystem;

// ---- the room table: bottom to top ---------------------------------------------------
// Each room is one folder directly under src/, with everything under it. A file directly
// in src/, or in a folder no room names, is in no room.
struct Room {
  const char* name;
  const char* folder;
};

const std::vector<Room>& rooms() {
  static const std::vector<Room> table = {
      // General helpers: files, clocks, JSON, text, tasks, logging.
      {"base", "base"},
      // Our layer over the OS, each facility an interface with a linux/ implementation.
      {"platform", "platform"},
      // State, configuration and its store, cache database, credentials, dispatcher and
      // command table, the command error and the gateway client handle the state carries,
      // path grants, browser guard and capture.
      {"core", "core"},
      // The agent's gateway and dashboard client: addresses, requests, streams, files.
      {"gateway", "gateway"},
      // Start-up and the set-up hook, and the state as set-up builds it (the gateway's
      // clients too); the window commands call back into them.
      {"app", "app"},
      // What works through the agent: the command groups and their parts, the end-of-run
      // notice, self-update, the local runtime.
      {"commands", "commands"},
      // The programs: the GTK/WebKitGTK desktop host, the command-line harness, main.
      {"host", "host"},
  };
  return table;
}

// ---- the check ---------------------------------------------------------------------

fs::path source_dir() {
  // CTest sets it to the source tree.
  const char* dir = std::getenv("KAV_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

// The room of a file (path relative to src/, with "/"), or nothing: the room of its first
// folder.
std::optional<std::size_t> room_of(const std::string& file) {
  const auto slash = file.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string_view folder = std::string_view(file).substr(0, slash);
  for (std::size_t r = 0; r < rooms().size(); ++r) {
    if (folder == rooms()[r].folder) return r;
  }
  return std::nullopt;
}

struct Include {
  std::size_t line;
  std::string target;
};

// Every `#include "…"` of a file, with its line number.
std::vector<Include> quoted_includes(const fs::path& file) {
  std::vector<Include> out;
  std::ifstream in(file);
  std::string text;
  for (std::size_t n = 1; std::getline(in, text); ++n) {
    std::string_view s(text);
    auto skip_blank = [&] {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    };
    skip_blank();
    if (!s.starts_with('#')) continue;
    s.remove_prefix(1);
    skip_blank();
    if (!s.starts_with("include")) continue;
    s.remove_prefix(7);
    skip_blank();
    if (!s.starts_with('"')) continue;
    s.remove_prefix(1);
    const auto end = s.find('"');
    if (end == std::string_view::npos) continue;
    out.push_back({n, std::string(s.substr(0, end))});
  }
  return out;
}

std::string relative_to(const fs::path& root, const fs::path& file) {
  return fs::relative(file, root).generic_string();
}

// The file under src/ an include names, as the compiler finds it: beside the includer
// first, then from src/. Nothing for a generated or outside file.
std::optional<std::string> resolve(const fs::path& src, const fs::path& includer, const std::string& target) {
  for (const fs::path& candidate : {includer.parent_path() / target, src / target}) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    const fs::path canonical = fs::weakly_canonical(candidate, ec);
    const std::string rel = relative_to(fs::weakly_canonical(src), canonical);
    if (rel.starts_with("..")) return std::nullopt;
    return rel;
  }
  return std::nullopt;
}

std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool is_code(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".cc" || ext == ".inc";
}

TEST(Layers, SourceTreeIsThere) {
  const fs::path src = source_dir() / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  EXPECT_TRUE(fs::is_regular_file(src / "base" / "json.hpp"));
  EXPECT_TRUE(fs::is_regular_file(src / "core" / "state.hpp"));
}

TEST(Layers, EveryFileUnderSrcHasARoom) {
  const fs::path src = source_dir() / "src";
  std::vector<std::string> homeless;
  for (const auto& file : files_under(src)) {
    const std::string rel = relative_to(src, file);
    if (!room_of(rel)) homeless.push_back("src/" + rel);
  }
  std::string report;
  for (const auto& f : homeless) {
    report += f +
              ": in no room; put it in its room's folder (a new folder under src/ is a new room of the table in "
              "tests/core/layers_test.cpp)\n";
  }
  EXPECT_TRUE(homeless.empty()) << report;
}

TEST(Layers, EveryRoomsFolderIsThere) {
  const fs::path src = source_dir() / "src";
  for (const auto& room : rooms()) {
    EXPECT_TRUE(fs::is_directory(src / room.folder)) << "the room table names src/" << room.folder << "/ (" << room.name
                                                     << "), which is not there";
  }
}

TEST(Layers, NoRoomIncludesARoomAboveIt) {
  const fs::path src = source_dir() / "src";
  std::string report;
  std::size_t checked = 0;
  for (const auto& file : files_under(src)) {
    if (!is_code(file)) continue;
    const std::string rel = relative_to(src, file);
    const auto from = room_of(rel);
    if (!from) continue;  // reported by EveryFileUnderSrcHasARoom
    for (const auto& inc : quoted_includes(file)) {
      const auto target = resolve(src, file, inc.target);
      if (!target) continue;
      ++checked;
      const auto to = room_of(*target);
      if (to && *to <= *from) continue;
      report += "src/" + rel + ":" + std::to_string(inc.line) + ": " + rooms()[*from].name + " includes \"" +
                inc.target + "\" (" + (to ? rooms()[*to].name : "no room") + ")\n";
    }
  }
  EXPECT_GT(checked, 100u) << "the walk found almost no includes of ours";
  EXPECT_TRUE(report.empty()) << "a room may include only its own and the rooms below it:\n" << report;
}

}  // namespace
}  // namespace kav
