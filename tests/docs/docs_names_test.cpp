// The README and the pages in docs/ name scripts, programs the build makes (the benchmarks
// among them), their options, build options, environment variables, files of the tree and each
// other's headings. A
// page that still names one after the code renamed or dropped it sends its reader nowhere, so
// each name is looked up in the tree itself: a script must be there and runnable, a program
// must be one the build describes, an option or a variable must occur in the code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kav {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pages: the README and every Markdown file in docs/.
std::vector<fs::path> pages(const fs::path& root) {
  std::vector<fs::path> out;
  if (fs::exists(root / "README.md")) out.push_back(root / "README.md");
  std::error_code ec;
  if (fs::is_directory(root / "docs", ec))
    for (const auto& e : fs::recursive_directory_iterator(root / "docs"))
      if (e.is_regular_file() && e.path().extension() == ".md") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// What the code says, where a name must occur to exist: every source, script and build file
// outside the pages, the build folders, the installed packages and this check.
struct Tree {
  std::string code;   // all of it, one file after the other
  std::string build;  // the CMake files and the scripts: the programs and folders a build makes
  std::set<std::string> source_stems;  // file names without extension under bench/ and fuzz/
};

bool skipped_folder(const std::string& name) {
  return name == ".git" || name == "node_modules" || name == "docs" || name.rfind("build", 0) == 0 ||
         name == "dist" || name == "test-results" || name == "playwright-report" || name == "corpus";
}

Tree read_tree(const fs::path& root) {
  static const std::set<std::string> kCode = {".cpp", ".hpp", ".h", ".c", ".js", ".mjs", ".ts", ".tsx", ".css",
                                              ".json", ".txt", ".in", ".html", ".supp", ".sh", ".xml", ""};
  Tree t;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (it->is_directory()) {
      if (skipped_folder(p.filename().string()) || p == root / "tests" / "docs") it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || p == root / "README.md") continue;
    const auto rel = fs::relative(p, root).generic_string();
    if (rel == "web/package-lock.json") continue;
    if (!kCode.count(p.extension().string())) continue;
    const std::string text = read_file(p);
    t.code += text;
    t.code += '\n';
    if (p.filename() == "CMakeLists.txt" || rel.rfind("scripts/", 0) == 0) {
      t.build += text;
      t.build += '\n';
    }
    if ((rel.rfind("bench/", 0) == 0 || rel.rfind("fuzz/", 0) == 0) && p.extension() == ".cpp")
      t.source_stems.insert(p.stem().string());
  }
  return t;
}

bool has_word(const std::string& text, const std::string& word) {
  auto is_name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool start = at == 0 || !is_name_char(text[at - 1]);
    const bool end = at + word.size() == text.size() || !is_name_char(text[at + word.size()]);
    if (start && end) return true;
  }
  return false;
}

// The code spans of a page: `inline` ones and each line of a fenced block.
std::vector<std::string> code_spans(const std::string& page) {
  std::vector<std::string> out;
  std::istringstream lines(page);
  std::string line;
  bool fenced = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) {
      out.push_back(line);
      continue;
    }
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      out.push_back(line.substr(open + 1, close - open - 1));
      open = line.find('`', close + 1);
    }
  }
  return out;
}

std::vector<std::string> words_of(const std::string& span) {
  std::vector<std::string> out;
  std::istringstream in(span);
  for (std::string w; in >> w;) {
    // "[--option]" and "(path)" as usage lines write them
    while (!w.empty() && (w.front() == '[' || w.front() == '(')) w.erase(0, 1);
    while (!w.empty() && (w.back() == ']' || w.back() == ')' || w.back() == ',' || w.back() == ';')) w.pop_back();
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// A path of the tree as a page writes it: a glob's "*" stands for any run of characters in
// one segment; a final "/" names a folder.
bool path_exists(const fs::path& root, std::string path) {
  while (!path.empty() && (path.back() == '.' || path.back() == ',' || path.back() == ':' || path.back() == ')'))
    path.pop_back();
  if (path.find('*') == std::string::npos) return fs::exists(root / path);
  const fs::path rel(path);
  fs::path folder = root / rel.parent_path();
  std::string pattern;
  for (char c : rel.filename().string()) {
    if (c == '*')
      pattern += ".*";
    else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')
      pattern += c;
    else
      pattern += std::string("\\") + c;
  }
  const std::regex re(pattern);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (std::regex_match(e.path().filename().string(), re)) return true;
  return false;
}

bool runnable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// A heading's anchor as the Markdown renderers make it: lower case, spaces as "-", other
// punctuation dropped (letters past ASCII kept).
std::string anchor_of(const std::string& heading) {
  std::string out;
  for (unsigned char c : heading) {
    if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')
      out += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    else if (c == ' ')
      out += '-';
  }
  return out;
}

std::set<std::string> anchors_in(const std::string& page) {
  std::set<std::string> out;
  std::istringstream lines(page);
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced || line.empty() || line[0] != '#') continue;
    const auto text = line.find_first_not_of('#');
    if (text != std::string::npos) out.insert(anchor_of(line.substr(line.find_first_not_of(' ', text))));
  }
  return out;
}

// Every name a page gives that the tree no longer has, as "page: what".
std::vector<std::string> stale_names(const fs::path& root) {
  const Tree tree = read_tree(root);
  std::vector<std::string> stale;
  static const std::regex kScript(R"((?:^|[^\w./-])(scripts/[\w.-]+))");
  static const std::regex kBench(R"(\b(\w+_bench)\b)");
  static const std::regex kVariable(R"(\b((?:KAV|KAVX|VITE_KAV|OSTREL)_\w+))");
  static const std::regex kTreePath(R"(^(?:src|tests|web|bench|fuzz|tools|docs|\.ci)/\S*$)");
  static const std::regex kBuildPath(R"(^build(?:-[\w-]+)?/(?:(?:bench|fuzz)/)?([\w.-]+)(/?))");
  static const std::regex kCapitals(R"(^([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)(?:=.*)?$)");
  for (const auto& page : pages(root)) {
    const std::string name = fs::relative(page, root).generic_string();
    const std::string text = read_file(page);
    std::set<std::string> seen;
    auto report = [&](const std::string& what) {
      if (seen.insert(what).second) stale.push_back(name + ": " + what);
    };
    // Links to other pages and files of the tree, and the headings they point at.
    static const std::regex kLink(R"(\]\(([^)\s#]*)(?:#([^)\s]*))?\))");
    for (std::sregex_iterator m(text.begin(), text.end(), kLink), end; m != end; ++m) {
      const std::string target = (*m)[1].str();
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      const fs::path file = target.empty() ? page : page.parent_path() / target;
      if (!fs::exists(file)) {
        report(target + " (no such page or file)");
      } else if ((*m)[2].matched && file.extension() == ".md" && !anchors_in(read_file(file)).count((*m)[2].str())) {
        report(target + "#" + (*m)[2].str() + " (no such heading)");
      }
    }
    // Scripts and benchmarks, wherever the page names them.
    for (std::sregex_iterator m(text.begin(), text.end(), kScript), end; m != end; ++m)
      if (!runnable(root / (*m)[1].str())) report((*m)[1].str() + " (no such script)");
    for (std::sregex_iterator m(text.begin(), text.end(), kBench), end; m != end; ++m) {
      const std::string bench = (*m)[1].str();
      if (!tree.source_stems.count(bench) && !has_word(tree.build, bench)) report(bench + " (no such benchmark)");
    }
    // The program's own variables and build options, wherever the page names them.
    for (std::sregex_iterator m(text.begin(), text.end(), kVariable), end; m != end; ++m)
      if (!has_word(tree.code, (*m)[1].str())) report((*m)[1].str() + " (named nowhere in the code)");
    // In code: paths of the tree, programs of a build and their options, other variables.
    for (const auto& span : code_spans(text)) {
      const auto words = words_of(span);
      bool after_program = false;
      for (const auto& w : words) {
        std::smatch m;
        if (std::regex_match(w, kTreePath) && w.find_first_of("{<…") == std::string::npos) {
          if (!path_exists(root, w)) report(w + " (no such path)");
          after_program = w.rfind("scripts/", 0) == 0;
        } else if (w.rfind("scripts/", 0) == 0) {
          after_program = true;
        } else if (std::regex_search(w, m, kBuildPath)) {
          const std::string made = m[1].str();
          if (!tree.source_stems.count(made) && !has_word(tree.build, made))
            report(w + " (the build makes no " + made + ")");
          after_program = m[2].str().empty();
        } else if (after_program && w.rfind("--", 0) == 0 && w.size() > 2) {
          std::string option = w.substr(0, w.find_first_of("=]"));
          if (!has_word(tree.code, option)) report(option + " (no program takes it)");
        } else if (std::regex_match(w, m, kCapitals)) {
          if (!has_word(tree.code, m[1].str())) report(m[1].str() + " (named nowhere in the code)");
        }
      }
    }
  }
  return stale;
}

fs::path source_dir() {
  const char* dir = std::getenv("KAV_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

TEST(DocsNames, EveryNameThePagesGiveIsInTheTree) {
  const fs::path root = source_dir();
  ASSERT_FALSE(root.empty()) << "KAV_SOURCE_DIR is not set (CTest sets it)";
  ASSERT_TRUE(fs::exists(root / "README.md"));
  ASSERT_TRUE(fs::is_directory(root / "docs"));
  const auto stale = stale_names(root);
  std::string list;
  for (const auto& s : stale) list += "\n  " + s;
  EXPECT_TRUE(stale.empty()) << "named in the pages but not in the tree:" << list;
}

// The check itself, on a small tree of its own: each kind of name, kept and then renamed.
class DocsNamesScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kav-docs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "docs");
    fs::create_directories(root / "bench");
    fs::create_directories(root / "src" / "core");
    write("scripts/hello", "#!/bin/sh\n# hello [--loud]\ncase $1 in --loud) echo HELLO;; esac\n");
    fs::permissions(root / "scripts" / "hello", fs::perms::owner_all, fs::perm_options::add);
    write("bench/CMakeLists.txt", "add_executable(pace_bench pace_bench.cpp)\n");
    write("bench/pace_bench.cpp", "int main() {}\n");
    write("src/core/greeting.cpp", "const char* v = std::getenv(\"KAV_GREETING\"); // and NO_GREETING\n");
    write("README.md",
          "# Scratch\n\nRun `scripts/hello --loud`, measure with `build-rel/bench/pace_bench` and read "
          "`src/core/greeting.cpp`.\n");
    write("docs/more.md", "# More\n\n## The greeting\n\nSet `KAV_GREETING` (or `NO_GREETING=1`); `build/bench/pace_bench` too; "
                          "pace_bench.\n");
    write("docs/index.md", "See [the greeting](more.md#the-greeting) and [the script](../scripts/hello).\n");
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const std::string& rel, const std::string& text) { std::ofstream(root / rel, std::ios::binary) << text; }

  fs::path root;
};

TEST_F(DocsNamesScratch, AllPresentPasses) { EXPECT_EQ(stale_names(root), std::vector<std::string>{}); }

TEST_F(DocsNamesScratch, ARenamedScriptIsReported) {
  fs::rename(root / "scripts" / "hello", root / "scripts" / "hola");
  const auto stale = stale_names(root);
  EXPECT_NE(std::find(stale.begin(), stale.end(), "README.md: scripts/hello (no such script)"), stale.end())
      << ::testing::PrintToString(stale);
}

TEST_F(DocsNamesScratch, EachKindOfNameThatWentIsReported) {
  struct Case {
    const char* file;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // the script lost its option
      {"scripts/hello", "#!/bin/sh\necho hello\n", "README.md: --loud (no program takes it)"},
      // the benchmark was renamed
      {"bench/CMakeLists.txt", "add_executable(rhythm_bench rhythm_bench.cpp)\n",
       "docs/more.md: pace_bench (no such benchmark)"},
      // the variable and the other one went
      {"src/core/greeting.cpp", "int x;\n", "docs/more.md: KAV_GREETING (named nowhere in the code)"},
      {"src/core/greeting.cpp", "const char* v = std::getenv(\"KAV_GREETING\");\n",
       "docs/more.md: NO_GREETING (named nowhere in the code)"},
  };
  for (const auto& c : cases) {
    SetUp();
    if (std::string(c.file) == "bench/CMakeLists.txt") fs::rename(root / "bench/pace_bench.cpp", root / "bench/rhythm_bench.cpp");
    write(c.file, c.text);
    const auto stale = stale_names(root);
    EXPECT_NE(std::find(stale.begin(), stale.end(), c.expected), stale.end())
        << c.expected << " not in " << ::testing::PrintToString(stale);
  }
  // A heading renamed, a page that moved.
  SetUp();
  write("docs/more.md", "# More\n\n## Greetings\n\nSet `KAV_GREETING` (or `NO_GREETING=1`).\n");
  auto renamed = stale_names(root);
  EXPECT_NE(std::find(renamed.begin(), renamed.end(), "docs/index.md: more.md#the-greeting (no such heading)"), renamed.end())
      << ::testing::PrintToString(renamed);
  fs::rename(root / "docs/more.md", root / "docs/greetings.md");
  renamed = stale_names(root);
  EXPECT_NE(std::find(renamed.begin(), renamed.end(), "docs/index.md: more.md (no such page or file)"), renamed.end())
      << ::testing::PrintToString(renamed);
  // A file of the tree that moved.
  SetUp();
  fs::rename(root / "src/core/greeting.cpp", root / "src/core/greetings.cpp");
  const auto stale = stale_names(root);
  EXPECT_NE(std::find(stale.begin(), stale.end(), "README.md: src/core/greeting.cpp (no such path)"), stale.end())
      << ::testing::PrintToString(stale);
}

}  // namespace
}  // namespace kav
