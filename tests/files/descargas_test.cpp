// Downloads of the agent's files, attachment upload and ownership registration, against
// the fake agent's files API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <stop_token>
#include <thread>

#include "files_fixture.hpp"
#include "commands/carpetas.hpp"
#include "commands/descargas.hpp"
#include "gateway/requests.hpp"
#include "platform/files.hpp"

namespace kav::test {
namespace {

namespace fs = std::filesystem;
using Descargas = ArchivosTest;

std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An opener that records what it was asked to open, or refuses.
struct RecordingOpener final : Opener {
  std::vector<std::string> opened;
  bool refuse = false;
  void open_url(const std::string&) override {}
  void open_path(const std::string& p) override {
    if (refuse) throw std::runtime_error("no application for this type");
    opened.push_back(p);
  }
  void reveal_path(const std::string&) override {}
};

TEST(SanitizeFileName, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"informe:final?.pdf", "informe_final_.pdf"},
      {"/opt/data/work/x/", "archivo"},
      {"  nota.txt . ", "nota.txt"},
      {"...", "archivo"},
      {"a\tb", "a_b"},
      {"ñandú.png", "ñandú.png"},
      {"C:\\Users\\ana\\informe.docx", "informe.docx"},
      {"..", "archivo"},
      {"a\xC2\x85" "b", "a_b"},  // U+0085, a C1 control
      {"\xC4\xBC.txt", "\xC4\xBC.txt"},  // U+013C is not "<"
      {"\xE2\x80\x83x\xE2\x80\x83", "x"},  // Unicode white space trimmed
      {"<>|*\".md", "_____.md"},
      // Direction controls are dropped: "\u202Etxt.exe" would show as "exe.txt".
      {"\u202Etxt.exe", "txt.exe"},
      {"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl.pdf", "abcdefghijkl.pdf"},
      {"\u2067 informe.pdf\u2069", "informe.pdf"},
      {"\u202E", "archivo"},
  };
  for (const auto& c : cases) EXPECT_EQ(descargas::sanitize_file_name(c.in), c.out) << c.in;

  // Names longer than one path component allows are shortened at a character boundary,
  // keeping their extension; the result is valid UTF-8 and never ends in a dot or space.
  struct Long {
    std::string in;
    std::string out;
  } longs[] = {
      {std::string(300, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::string(255, 'a')},
      {"x" + std::string(200, 'a') + "." + std::string(100, 'b'), ("x" + std::string(200, 'a') + "." + std::string(100, 'b')).substr(0, 255)},
      {"\u00F1" + [] { std::string t; for (int i = 0; i < 200; ++i) t += "\u00F1"; return t; }() + ".txt",
       [] { std::string t; for (int i = 0; i < 125; ++i) t += "\u00F1"; return t; }() + ".txt"},
      {std::string(250, 'a') + " . .docx", std::string(250, 'a') + ".docx"},
      {std::string(247, 'a') + "   .docx", std::string(247, 'a') + "   .docx"},
      {std::string(248, 'a') + " \u00F1 .docx", std::string(248, 'a') + ".docx"},
  };
  for (const auto& c : longs) {
    std::string got = descargas::sanitize_file_name(c.in);
    EXPECT_EQ(got, c.out) << c.in.size();
    EXPECT_LE(got.size(), 255u);
  }
}

TEST(FreeName, Candidates) {
  EXPECT_EQ(descargas::nombre_candidato("informe.pdf", 0), "informe.pdf");
  EXPECT_EQ(descargas::nombre_candidato("informe.pdf", 2), "informe (2).pdf");
  EXPECT_EQ(descargas::nombre_candidato("a.tar.gz", 1), "a.tar (1).gz");
  EXPECT_EQ(descargas::nombre_candidato(".env", 1), ".env (1)");
  EXPECT_EQ(descargas::nombre_candidato("LEEME", 3), "LEEME (3)");
  // The number still fits when the name is already as long as a name can be.
  const std::string largo = std::string(251, 'a') + ".pdf";
  EXPECT_EQ(descargas::nombre_candidato(largo, 0), largo);
  EXPECT_EQ(descargas::nombre_candidato(largo, 12), std::string(246, 'a') + " (12).pdf");
  EXPECT_EQ(descargas::nombre_candidato(std::string(255, 'b'), 999), std::string(249, 'b') + " (999)");
}

TEST(Programs, ByExtensionAlone) {
  for (const char* p : {"a.EXE", ".exe", "x.appref-ms", "script.PS1", "lanzador.desktop", "x.AppImage"}) {
    EXPECT_TRUE(carpetas::es_programa(p)) << p;
  }
  for (const char* p : {"exe", "archivo.", "x.tar.gz", "notas.txt", ""}) EXPECT_FALSE(carpetas::es_programa(p)) << p;
  // What the bytes of a downloaded file say, for opening it with the system.
  EXPECT_TRUE(platform::has_executable_header(std::string("\x7f" "ELF", 4)));
  EXPECT_TRUE(platform::has_executable_header("#!/bin/sh"));
  EXPECT_FALSE(platform::has_executable_header("ELF!"));
  EXPECT_FALSE(platform::has_executable_header("#"));
}

TEST(UserFolders, XdgDownloadDir) {
  const std::string home = "/home/ana";
  EXPECT_EQ(platform::xdg_user_dir("XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", "XDG_DOWNLOAD_DIR", home),
            "/home/ana/Descargas");
  EXPECT_EQ(platform::xdg_user_dir("# c\nXDG_DOWNLOAD_DIR=\"/srv/bajadas\"\n", "XDG_DOWNLOAD_DIR", home), "/srv/bajadas");
  EXPECT_EQ(platform::xdg_user_dir("XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "XDG_DOWNLOAD_DIR", home), std::nullopt);
  EXPECT_EQ(platform::xdg_user_dir("XDG_DOWNLOAD_DIR=relative\n", "XDG_DOWNLOAD_DIR", home), std::nullopt);
  EXPECT_EQ(platform::xdg_user_dir("XDG_MUSIC_DIR=\"$HOME/M\"\n", "XDG_DOWNLOAD_DIR", home), std::nullopt);
}

class DescargasConHome : public Descargas {
 protected:
  void SetUp() override {
    Descargas::SetUp();
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", (home.path() / ".config").string());
    env.set("TMPDIR", (home.path() / "tmp").string());
    fs::create_directories(home.path() / "tmp");
    env.set("XDG_RUNTIME_DIR", (home.path() / "run").string());
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    opener = std::make_shared<RecordingOpener>();
    app->services->opener = opener;
  }
  TempDir home;
  EnvOverrides env;
  std::shared_ptr<RecordingOpener> opener;
};

TEST_F(DescargasConHome, UploadedFileDownloadsByteForByte) {
  std::string bytes = random_bytes(3 * 1024 * 1024 + 17);
  files->image_upload = false;  // the dashboard has no image route: the inbox takes it
  files->download_piece = 256 * 1024;
  Json path = ok("upload_attachment",
                 {{"file", {{"name", "C:\\Users\\ana\\datos.bin"}, {"base64", descargas::base64_encode(bytes)}}}});
  ASSERT_TRUE(path.is_string());
  std::string p = path;
  EXPECT_TRUE(p.starts_with("/opt/data/work/inbox/")) << p;
  EXPECT_TRUE(p.ends_with("_datos.bin")) << p;
  EXPECT_EQ(p.size(), std::string("/opt/data/work/inbox/").size() + 36 + std::string("_datos.bin").size());
  EXPECT_EQ(files->get(p)->bytes, bytes);
  EXPECT_EQ(files->get(p)->content_type, "application/octet-stream");

  fs::create_directories(home.path() / "Downloads");
  Json saved = ok("save_file_to_downloads", {{"path", p}});
  EXPECT_EQ(saved["en_descargas"], true);
  EXPECT_EQ(saved["nombre"], fs::path(p).filename().string());
  EXPECT_EQ(read_file(saved["ruta"].get<std::string>()), bytes);

  Json media = ok("fetch_media", {{"path", p}});
  EXPECT_EQ(media["base64"], descargas::base64_encode(bytes));
  EXPECT_EQ(media["content_type"], "application/octet-stream");
}

TEST_F(DescargasConHome, FreeNamesInTheXdgDownloadsFolder) {
  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Bajadas\"\n";
  files->put("/opt/data/work/informe.pdf", "v3", "application/pdf");
  fs::create_directories(home.path() / "Bajadas");
  std::ofstream(home.path() / "Bajadas" / "informe.pdf") << "v1";
  std::ofstream(home.path() / "Bajadas" / "informe (1).pdf") << "v2";
  Json saved = ok("save_file_to_downloads", {{"path", "informe.pdf"}});
  EXPECT_EQ(saved["nombre"], "informe (2).pdf");
  EXPECT_EQ(saved["ruta"], (home.path() / "Bajadas" / "informe (2).pdf").string());
  EXPECT_EQ(read_file(home.path() / "Bajadas" / "informe.pdf"), "v1");
  EXPECT_EQ(read_file(home.path() / "Bajadas" / "informe (2).pdf"), "v3");

  // A file name from the agent cannot climb out of the folder.
  Json climbed = ok("save_file_to_downloads", {{"path", "informe.pdf"}, {"filename", "../../.bashrc"}});
  EXPECT_EQ(climbed["ruta"], (home.path() / "Bajadas" / ".bashrc").string());
}

TEST_F(DescargasConHome, BytesThePageHoldsLandBesideAgentFiles) {
  fs::create_directories(home.path() / "Downloads");
  std::ofstream(home.path() / "Downloads" / "vista.html") << "vieja";
  const std::string doc = "<!doctype html><h1>Ventas</h1>\xC3\xB1";
  Json saved = ok("save_file_to_downloads", {{"contenido", descargas::base64_encode(doc)}, {"filename", "vista.html"}});
  EXPECT_EQ(saved["en_descargas"], true);
  EXPECT_EQ(saved["ruta"], (home.path() / "Downloads" / "vista (1).html").string());
  EXPECT_EQ(read_file(home.path() / "Downloads" / "vista (1).html"), doc);
  EXPECT_EQ(read_file(home.path() / "Downloads" / "vista.html"), "vieja");

  // The page's name is a name, not a path; without one, or with bytes that are no Base64, nothing is written.
  Json climbed = ok("save_file_to_downloads", {{"contenido", descargas::base64_encode("x")}, {"filename", "../../.profile"}});
  EXPECT_EQ(climbed["ruta"], (home.path() / "Downloads" / ".profile").string());
  EXPECT_THAT(fails("save_file_to_downloads", {{"contenido", descargas::base64_encode("x")}}).dump(), testing::HasSubstr("filename"));
  fails("save_file_to_downloads", {{"contenido", "%%%no es base64%%%"}, {"filename", "roto.txt"}});
  EXPECT_FALSE(fs::exists(home.path() / "Downloads" / "roto.txt"));
  EXPECT_EQ(agent->requests().size(), 0u) << "bytes of the page never go to the agent";
}

TEST_F(DescargasConHome, WithoutADownloadsFolderTheProfileFolderIsUsed) {
  files->put("/opt/data/work/n.txt", "x", "text/plain");
  Json saved = ok("save_file_to_downloads", {{"path", "/opt/data/work/n.txt"}, {"filename", "nota.txt"}});
  EXPECT_EQ(saved["en_descargas"], false);
  EXPECT_EQ(saved["ruta"], (home.path() / "nota.txt").string());
}

TEST_F(DescargasConHome, OpenWithSystemMarksOriginAndRefusesPrograms) {
  files->put("/opt/data/work/out/report.pdf", "%PDF", "application/pdf");
  EXPECT_EQ(ok("open_file_with_system", {{"path", "/opt/data/work/out/report.pdf"}}), true);
  ASSERT_EQ(opener->opened.size(), 1u);
  fs::path opened = opener->opened[0];
  EXPECT_EQ(opened.filename(), "report.pdf");
  EXPECT_EQ(opened.parent_path().parent_path(), home.path() / "run" / "kav_work_files");
  EXPECT_EQ(read_file(opened), "%PDF");
  char origin[512] = {};
  auto n = getxattr(opened.c_str(), "user.xdg.origin.url", origin, sizeof origin - 1);
  if (n >= 0) {  // some file systems hold no user attributes; the mark is best effort
    EXPECT_EQ(std::string(origin, static_cast<std::size_t>(n)),
              agent->dashboard_base() + "/api/files/download?path=%2Fopt%2Fdata%2Fwork%2Fout%2Freport.pdf");
  }

  files->put("/opt/data/work/setup.bin", "MZ", "application/octet-stream");
  files->put("/opt/data/work/tool", std::string("\x7f" "ELF\x02", 5), "application/octet-stream");
  files->put("/opt/data/work/run.txt", "#!/bin/sh\nrm -rf ~\n", "text/plain");
  EXPECT_EQ(ok("open_file_with_system", {{"path", "/opt/data/work/setup.bin"}, {"filename", "setup.EXE"}}), false);
  EXPECT_EQ(ok("open_file_with_system", {{"path", "/opt/data/work/tool"}}), false);
  EXPECT_EQ(ok("open_file_with_system", {{"path", "/opt/data/work/run.txt"}}), false);
  EXPECT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(agent->count("GET", "/api/files/download"), 4u);  // downloaded, then refused

  opener->refuse = true;
  EXPECT_EQ(ok("open_file_with_system", {{"path", "/opt/data/work/out/report.pdf"}}), false);
}

// What is in a folder, hidden entries included.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DescargasConHome, OpenWithSystemStreamsToDiskAndLeavesNoFolderWhenRefusedOrCut) {
  const fs::path work = home.path() / "run" / "kav_work_files";
  auto folders = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  // Large, in pieces: what is opened is the whole body, byte for byte.
  std::string bytes = random_bytes(5 * 1024 * 1024 + 3, 11);
  files->put("/opt/data/work/grande.pdf", bytes, "application/pdf");
  files->download_piece = 256 * 1024;
  EXPECT_EQ(ok("open_file_with_system", {{"path", "/opt/data/work/grande.pdf"}}), true);
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(read_file(opener->opened[0]), bytes);
  EXPECT_EQ(folders(), 1u);

  // A program by its first bytes, found after the folder was made: nothing is left.
  files->put("/opt/data/work/tool.pdf", std::string("\x7f" "ELF", 4) + bytes, "application/pdf");
  EXPECT_EQ(ok("open_file_with_system", {{"path", "/opt/data/work/tool.pdf"}}), false);
  // A body cut short: the error, and no half file to open later.
  Reply cut;
  cut.content_type = "application/pdf";
  cut.stream = std::vector<StreamChunk>{{bytes.substr(0, 300 * 1024)}};
  cut.close_early = true;
  agent->on(Role::Dashboard, "GET", "/api/files/download", cut);
  EXPECT_NE(fails("open_file_with_system", {{"path", "/opt/data/work/grande.pdf"}})["kind"], "io");
  EXPECT_EQ(folders(), 1u);
  EXPECT_EQ(opener->opened.size(), 1u);
}

// Files opened with the system sit where no other local user can read them or put
// anything in their place: a folder of the user's own (0700), each file 0600, and a folder
// found there that is not private is refused, never used.
TEST_F(DescargasConHome, FilesOpenedWithTheSystemArePrivate) {
  files->put("/opt/data/work/informe.pdf", "%PDF", "application/pdf");
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  auto open_one = [&] { return call("open_file_with_system", {{"path", "/opt/data/work/informe.pdf"}}); };

  ASSERT_TRUE(open_one().ok);
  ASSERT_EQ(opener->opened.size(), 1u);
  fs::path file = opener->opened.back();
  EXPECT_EQ(file.parent_path().parent_path(), home.path() / "run" / "kav_work_files");
  EXPECT_EQ(mode(file.parent_path().parent_path()), 0700u);
  EXPECT_EQ(mode(file.parent_path()), 0700u);
  EXPECT_EQ(mode(file), 0600u);

  // A runtime folder that is not private is no place for them: the temporary folder, in a
  // folder named for the user.
  fs::permissions(home.path() / "run", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
  const fs::path mine = home.path() / "tmp" / ("kav_work_files-" + std::to_string(::geteuid()));
  ASSERT_TRUE(open_one().ok);
  file = opener->opened.back();
  EXPECT_EQ(file.parent_path().parent_path(), mine);
  EXPECT_EQ(mode(mine), 0700u);
  EXPECT_EQ(mode(file), 0600u);
  fs::remove_all(mine);

  // Made first by someone else: open to all, a link to elsewhere, another user's.
  fs::path elsewhere = home.path() / "otro";
  fs::create_directories(elsewhere);
  struct Hostile {
    const char* what;
    std::function<void()> make;
  } hostile[] = {
      {"open to all", [&] { fs::create_directory(mine); fs::permissions(mine, fs::perms::all); }},
      {"a link", [&] { fs::create_directory_symlink(elsewhere, mine); }},
      {"another user's", [&] { fs::create_directory(mine); fs::permissions(mine, fs::perms::owner_all); (void)!::chown(mine.c_str(), 4242, 4242); }},
  };
  for (const auto& h : hostile) {
    h.make();
    if (std::string(h.what) == "another user's" && ::geteuid() != 0) {
      fs::remove_all(mine);
      continue;  // only root can give a folder away
    }
    const auto opened = opener->opened.size();
    kav::Reply r = open_one();
    EXPECT_FALSE(r.ok) << h.what;
    EXPECT_EQ(r.value["kind"], "io") << h.what;
    EXPECT_EQ(opener->opened.size(), opened) << h.what;
    EXPECT_TRUE(fs::is_empty(fs::is_symlink(mine) ? elsewhere : mine)) << h.what << ": nothing written there";
    fs::remove(mine);
  }
}

TEST_F(Descargas, MediaWithoutALimitIsStillBounded) {
  const std::size_t cap = kav::kMaxApiAnswerBytes;
  files->download_piece = 1 << 20;  // no announced length: the bound holds while reading
  files->put("/opt/data/work/justo.mp4", std::string(cap, 'v'), "video/mp4");
  EXPECT_EQ(ok("fetch_media", {{"path", "justo.mp4"}})["base64"].get<std::string>().size(), (cap + 2) / 3 * 4);
  files->put("/opt/data/work/enorme.mp4", std::string(cap + 1, 'v'), "video/mp4");
  EXPECT_EQ(fails("fetch_media", {{"path", "enorme.mp4"}})["message"], "internal error: html_resource_limit");
  // Without a limit of the page's a refused answer still carries its text.
  EXPECT_EQ(fails("fetch_media", {{"path", "nada.mp4"}})["kind"], "gateway_response");
}

TEST_F(DescargasConHome, CutDownloadsAreSweptAtStart) {
  const fs::path bajadas = home.path() / "Downloads";
  fs::create_directories(bajadas);
  auto part = [&](const char* id) { return bajadas / (std::string(".kav-") + id + ".part"); };
  const fs::path muerta = part("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
  const fs::path otra = part("11111111-2222-4333-8444-555555555555");
  const fs::path viva = part("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  const fs::path enlace = part("99999999-8888-4777-8666-555555555555");
  for (const auto& p : {muerta, otra, viva}) std::ofstream(p) << "medio archivo";
  // Another running download holds its file, as every download does while it writes.
  int held = ::open(viva.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // What is not ours, or not a file, stays.
  std::ofstream(bajadas / ".kav-nota.part") << "x";
  std::ofstream(bajadas / "informe.part") << "x";
  std::ofstream(bajadas / ".kav-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.part") << "x";
  std::ofstream(home.path() / "fuera.txt") << "fuera";
  fs::create_symlink(home.path() / "fuera.txt", enlace);

  TestApp again(agent.get());  // a start of the program
  EXPECT_EQ(entries(bajadas), (std::vector<std::string>{".kav-0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.part",
                                                         enlace.filename().string(), viva.filename().string(),
                                                         ".kav-nota.part", "informe.part"}));
  EXPECT_EQ(read_file(home.path() / "fuera.txt"), "fuera");
  ::close(held);

  // A download that runs while another instance starts keeps its file.
  std::string bytes = random_bytes(100 * 1024, 13);
  files->put("/opt/data/work/d.bin", bytes);
  Reply slow;
  slow.content_type = "application/octet-stream";
  slow.stream = std::vector<StreamChunk>{{bytes.substr(0, 1000)}};
  slow.stream_hang = true;
  agent->on(Role::Dashboard, "GET", "/api/files/download", slow);
  std::stop_source stop;
  std::thread t([&] {
    try {
      descargas::guardar_en_carpeta(app->state, "/opt/data/work/d.bin", bajadas, "d.bin", std::nullopt, stop.get_token());
    } catch (const CommandError&) {
    }
  });
  auto partial_files = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(bajadas)) n += descargas::es_nombre_parcial(e.path().filename().string());
    return n;
  };
  // The running download's file exists a moment before its lock does: wait for the lock, as
  // another start would find it once the download is under way.
  auto running_is_held = [&] {
    for (const auto& e : fs::directory_iterator(bajadas)) {
      const auto name = e.path().filename().string();
      if (!descargas::es_nombre_parcial(name) || e.path() == viva || e.path() == enlace) continue;
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      if (held) return true;
    }
    return false;
  };
  for (int i = 0; i < 5000 && !running_is_held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(running_is_held());
  ASSERT_EQ(partial_files(), 3u);  // "viva", "enlace" and the running one
  EXPECT_EQ(descargas::barrer_descargas_parciales(bajadas), 1u);  // "viva", no longer held
  EXPECT_EQ(partial_files(), 2u);
  stop.request_stop();
  t.join();
  agent->release_hangs();
}

TEST_F(DescargasConHome, AFailedSaveLeavesNothingInDownloads) {
  fs::path bajadas = home.path() / "Downloads";
  fs::create_directories(bajadas);
  std::string bytes = random_bytes(600 * 1024, 3);
  files->put("/opt/data/work/datos.bin", bytes, "application/octet-stream");

  // The connection drops after part of the body was written to disk.
  Reply cut;
  cut.content_type = "application/octet-stream";
  cut.stream = std::vector<StreamChunk>{{bytes.substr(0, 300 * 1024)}, {bytes.substr(300 * 1024, 100 * 1024)}};
  cut.close_early = true;
  agent->on(Role::Dashboard, "GET", "/api/files/download", cut);
  Json e = fails("save_file_to_downloads", {{"path", "datos.bin"}});
  EXPECT_NE(e["kind"], "io") << e;
  EXPECT_EQ(entries(bajadas), std::vector<std::string>{});

  // A refused download never creates a file.
  agent->on(Role::Dashboard, "GET", "/api/files/download", Reply::text("no", "text/plain", 500));
  EXPECT_EQ(fails("save_file_to_downloads", {{"path", "datos.bin"}})["message"], "gateway returned 500: no");
  EXPECT_EQ(entries(bajadas), std::vector<std::string>{});
}

TEST_F(DescargasConHome, ASaveOverTheCapOrStoppedLeavesNothing) {
  TempDir dest;
  std::string bytes = random_bytes(200 * 1024 + 1, 5);
  files->put("/opt/data/work/b.bin", bytes);
  const std::string ruta = "/opt/data/work/b.bin";
  auto limit_message = [&] {
    try {
      descargas::guardar_en_carpeta(app->state, ruta, dest.path(), "b.bin", bytes.size() - 1);
    } catch (const CommandError& e) {
      return e.message();
    }
    return std::string("no error");
  };
  // Announced length over the cap, then a chunked body that only goes over while read.
  for (std::size_t piece : {std::size_t{0}, std::size_t{64 * 1024}}) {
    files->download_piece = piece;
    EXPECT_EQ(limit_message(), "internal error: html_resource_limit") << piece;
    EXPECT_EQ(entries(dest.path()), std::vector<std::string>{}) << piece;
  }
  // At the cap it is written whole, under its free name, with nothing left beside it.
  std::ofstream(dest.path() / "b.bin") << "antes";
  fs::path written = descargas::guardar_en_carpeta(app->state, ruta, dest.path(), "b.bin", bytes.size());
  EXPECT_EQ(written, dest.path() / "b (1).bin");
  EXPECT_EQ(read_file(written), bytes);
  EXPECT_EQ(read_file(dest.path() / "b.bin"), "antes");
  EXPECT_EQ(entries(dest.path()), (std::vector<std::string>{"b (1).bin", "b.bin"}));

  // Stopped while the body is still coming (the page went away).
  Reply hung;
  hung.content_type = "application/octet-stream";
  hung.stream = std::vector<StreamChunk>{{bytes.substr(0, 1000)}};
  hung.stream_hang = true;
  agent->on(Role::Dashboard, "GET", "/api/files/download", hung);
  TempDir stopped;
  std::stop_source stop;
  std::atomic<bool> threw{false};
  std::thread t([&] {
    try {
      descargas::guardar_en_carpeta(app->state, ruta, stopped.path(), "b.bin", std::nullopt, stop.get_token());
    } catch (const CommandError&) {
      threw = true;
    }
  });
  // The temporary file exists once the answer was accepted; stop then.
  for (int i = 0; i < 5000 && entries(stopped.path()).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(entries(stopped.path()).size(), 1u);
  stop.request_stop();
  t.join();
  agent->release_hangs();
  EXPECT_TRUE(threw);
  EXPECT_EQ(entries(stopped.path()), std::vector<std::string>{});
}

TEST_F(Descargas, ZoneRefusalsAndLimits) {
  for (const char* p : {"C:/Windows/win.ini", "../secrets/x", "/etc/passwd", "/opt/data/work/../../etc/passwd",
                        "/opt/data/work/.ssh/id_rsa", "/opt/data/work/secrets/kav-vault.env"}) {
    for (const char* cmd : {"fetch_media", "open_file_with_system", "save_file_to_downloads"}) {
      Json e = fails(cmd, {{"path", p}});
      EXPECT_EQ(e["message"], "gateway returned 403: fuera de la zona del cliente") << cmd << " " << p;
    }
  }
  EXPECT_EQ(files_requests(), 0u);

  for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{4194305}}) {
    Json e = fails("fetch_media", {{"path", "/etc/passwd"}, {"maxBytes", bad}});
    EXPECT_EQ(e["message"], "internal error: invalid_html_resource_limit");
  }
  files->put("/opt/data/work/big.png", std::string(4194304, 'x'), "image/png");
  EXPECT_EQ(ok("fetch_media", {{"path", "big.png"}, {"maxBytes", 4194304}})["content_type"], "image/png");
  files->put("/opt/data/work/big.png", std::string(4194305, 'x'));
  files->download_piece = 1 << 20;  // no announced length: the limit holds while reading
  EXPECT_EQ(fails("fetch_media", {{"path", "big.png"}, {"maxBytes", 4194304}})["message"],
            "internal error: html_resource_limit");
  files->download_piece = 0;
  EXPECT_EQ(fails("fetch_media", {{"path", "nada.png"}, {"maxBytes", 10}})["message"],
            "gateway returned 404: html_resource_unavailable");
  Reply odd_type = Reply::text("x", "");
  odd_type.headers = {{"Content-Type", "image/png; name=\xC3\xB1"}};
  agent->on(Role::Dashboard, "GET", "/api/files/download", odd_type);
  EXPECT_EQ(ok("fetch_media", {{"path", "raro.png"}})["content_type"], nullptr);
}

TEST_F(Descargas, ImageRouteFirstWithTheGivenTypeThenTheInbox) {
  std::string png = "\x89PNG\r\n";
  std::string b64 = descargas::base64_encode(png);
  Json path = ok("upload_attachment",
                 {{"file", {{"name", "playa.png"}, {"base64", "data:image/png;base64," + b64}, {"mime_type", "image/png"}}}});
  EXPECT_TRUE(path.get<std::string>().starts_with("/opt/data/images/"));
  auto sent = agent->requests("POST", "/api/chat/image-upload").back().json();
  EXPECT_EQ(sent["data_url"], "data:image/png;base64," + b64);
  EXPECT_EQ(sent["filename"], "playa.png");
  EXPECT_EQ(agent->count("POST", "/api/files/upload-stream"), 0u);

  // Names travel as JSON text whatever they hold.
  ok("upload_attachment", {{"file", {{"name", "  comillas \"x\"\t\u00f1.png "}, {"base64", b64}, {"mime_type", "image/png"}}}});
  EXPECT_EQ(agent->requests("POST", "/api/chat/image-upload").back().json()["filename"], "comillas \"x\"\t\u00f1.png");

  // Every file is offered to the image route first, under its given type or, without one,
  // "application/octet-stream" (whatever its name or the data URL's header says); the agent's
  // refusal sends it to the inbox.
  auto image_offers = agent->count("POST", "/api/chat/image-upload");
  Json inbox = ok("upload_attachment", {{"file", {{"name", "carpeta/"}, {"base64", "data:image/png;base64," + b64}}}});
  EXPECT_EQ(agent->count("POST", "/api/chat/image-upload"), image_offers + 1);
  EXPECT_EQ(agent->requests("POST", "/api/chat/image-upload").back().json()["data_url"],
            "data:application/octet-stream;base64," + b64);
  EXPECT_TRUE(inbox.get<std::string>().ends_with("_")) << inbox;
  EXPECT_EQ(files->get(inbox)->bytes, png);
  EXPECT_EQ(files->get(inbox)->content_type, "application/octet-stream");

  auto uploads = agent->count("POST", "/api/files/upload-stream");
  Json named = ok("upload_attachment", {{"file", {{"name", "sin_tipo.png"}, {"base64", b64}}}});
  EXPECT_EQ(agent->count("POST", "/api/chat/image-upload"), image_offers + 2);
  EXPECT_EQ(agent->requests("POST", "/api/chat/image-upload").back().json()["data_url"],
            "data:application/octet-stream;base64," + b64);
  EXPECT_TRUE(named.get<std::string>().starts_with("/opt/data/work/inbox/")) << named;
  EXPECT_EQ(agent->count("POST", "/api/files/upload-stream"), uploads + 1);
  EXPECT_EQ(files->get(named)->bytes, png);

  // A server whose image route takes any file keeps a document there too.
  agent->on(Role::Dashboard, "POST", "/api/chat/image-upload", Reply::json({{"path", "/opt/data/images/9_informe.pdf"}}));
  EXPECT_EQ(ok("upload_attachment", {{"file", {{"name", "informe.pdf"}, {"base64", b64}, {"mime_type", "application/pdf"}}}}),
            "/opt/data/images/9_informe.pdf");
  EXPECT_EQ(agent->requests("POST", "/api/chat/image-upload").back().json()["data_url"], "data:application/pdf;base64," + b64);
  EXPECT_EQ(agent->count("POST", "/api/files/upload-stream"), uploads + 1);

  // Image answers that name no text path count as refusals.
  for (Json answer : {Json{{"path", 5}}, Json{{"ok", true}}, Json::array()}) {
    agent->on(Role::Dashboard, "POST", "/api/chat/image-upload", Reply::json(answer));
    Json p = ok("upload_attachment", {{"file", {{"name", "a.png"}, {"base64", b64}, {"mime_type", "image/png"}}}});
    EXPECT_TRUE(p.get<std::string>().starts_with("/opt/data/work/inbox/")) << answer.dump();
    EXPECT_EQ(files->get(p)->bytes, png);
  }
  // A server without the image route (404): the inbox gets the image whole.
  files->image_upload = false;
  std::string big = random_bytes(256 * 1024 + 1);
  Json p = ok("upload_attachment",
              {{"file", {{"name", "b.jpg"}, {"base64", "data:image/jpeg;base64," + descargas::base64_encode(big)}}}});
  EXPECT_EQ(files->get(p)->bytes, big);
  EXPECT_EQ(files->get(p)->content_type, "application/octet-stream");
}

// What reaches the agent for one file: one offer to the image route under its given type (or
// "application/octet-stream"), and the inbox only when that route did not take it; each
// request no more bytes than the file (or its Base64) plus its framing.
TEST_F(Descargas, EveryFileIsOfferedToTheImageRouteThenTheInbox) {
  struct Case {
    std::string name;
    std::optional<std::string> mime;
    bool taken_as_image;  // the fake's image route takes only "image/" data URLs
  };
  const std::size_t size = 1024 * 1024 + 3;
  const std::size_t framing = 1024;
  for (const Case& c : {Case{"informe.pdf", "application/pdf", false}, Case{"datos.bin", std::nullopt, false},
                        Case{"FOTO.PNG", std::nullopt, false}, Case{"captura.webp", std::nullopt, false},
                        Case{"foto", "image/jpeg", true}}) {
    SCOPED_TRACE(c.name);
    agent->clear_log();
    std::string bytes = random_bytes(size);
    std::string b64 = descargas::base64_encode(bytes);
    Json file = {{"name", c.name}, {"base64", b64}};
    if (c.mime) file["mime_type"] = *c.mime;
    Json path = ok("upload_attachment", {{"file", file}, {"sessionId", "s1"}});
    EXPECT_EQ(files->get(path)->bytes, bytes);

    auto images = agent->requests("POST", "/api/chat/image-upload");
    auto uploads = agent->requests("POST", "/api/files/upload-stream");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].json()["data_url"], "data:" + c.mime.value_or("application/octet-stream") + ";base64," + b64);
    EXPECT_LE(images[0].body.size(), b64.size() + framing);
    ASSERT_EQ(uploads.size(), c.taken_as_image ? 0u : 1u);
    if (!c.taken_as_image) {
      auto length = uploads[0].header("Content-Length");
      ASSERT_TRUE(length.has_value());
      EXPECT_GE(std::stoull(*length), size);
      EXPECT_LE(std::stoull(*length), size + framing);
      ASSERT_FALSE(uploads[0].form.empty());
      EXPECT_EQ(uploads[0].form[0].content.size(), size);
    }
  }
}

TEST_F(Descargas, UploadRefusals) {
  files->image_upload = false;
  std::string too_big(27962032, 'A');
  EXPECT_EQ(fails("upload_attachment", {{"file", {{"name", "x"}, {"base64", too_big}}}})["kind"], "send_limit");
  EXPECT_EQ(files_requests(), 0u);

  Json bad = fails("upload_attachment", {{"file", {{"name", "x.txt"}, {"base64", "no es base64!"}}}});
  EXPECT_EQ(bad["kind"], "internal");
  EXPECT_TRUE(bad["message"].get<std::string>().starts_with("internal error: decode base64: ")) << bad;

  Json type = fails("upload_attachment",
                    {{"file", {{"name", "x.txt"}, {"base64", "aG9sYQ=="}, {"mime_type", "text/plain\r\nX-A: b"}}}});
  EXPECT_EQ(type["message"],
            "internal error: upload_attachment: neither /api/chat/image-upload nor /api/files/upload-stream accepted 'x.txt'");

  agent->on(Role::Dashboard, "POST", "/api/files/upload-stream", Reply::text("full", "text/plain", 507));
  EXPECT_EQ(fails("upload_attachment", {{"file", {{"name", "x.txt"}, {"base64", "aG9sYQ=="}}}})["message"],
            "internal error: upload_attachment: neither /api/chat/image-upload nor /api/files/upload-stream accepted 'x.txt'");

  Json missing = fails("upload_attachment", {{"file", {{"base64", "aG9sYQ=="}}}});
  EXPECT_EQ(missing, "invalid args `file` for command `upload_attachment`: missing field `name`");
}

Json policy(bool registration, int version = 1, int days = 60) {
  return {{"version", version}, {"enabled", true},         {"days", days},
          {"scope", "work"},    {"mode", "modified_age"}, {"session_file_cleanup", true},
          {"ownership_registration", registration}};
}

TEST_F(Descargas, OwnershipRegistrationFollowsThePolicy) {
  auto registrations_sent = [&] {
    std::size_t n = 0;
    for (const auto& r : agent->requests()) n += r.path.starts_with("/kav/conversaciones/");
    return n;
  };
  files->image_upload = false;
  Json file = {{"name", "a.txt"}, {"base64", "aG9sYQ=="}};

  // No session: neither the policy nor a registration is asked for.
  ok("upload_attachment", {{"file", file}});
  EXPECT_EQ(agent->count("GET", "/kav/work/retencion"), 0u);

  // No retention support (404): stored, unregistered.
  ok("upload_attachment", {{"file", file}, {"sessionId", "s1"}});
  EXPECT_EQ(agent->count("GET", "/kav/work/retencion"), 1u);
  EXPECT_TRUE(files->registered().empty());

  // A policy that asks for it, even one with other days: registered to the session.
  files->retention_policy = policy(true, 1, 30);
  Json p = ok("upload_attachment", {{"file", file}, {"sessionId", "s-2_b"}});
  ASSERT_EQ(files->registered().size(), 1u);
  EXPECT_EQ(files->registered()[0].session_id, "s-2_b");
  EXPECT_EQ(files->registered()[0].path, p);

  files->retention_policy = policy(false);
  ok("upload_attachment", {{"file", file}, {"sessionId", "s3"}});
  files->retention_policy = policy(true, 2);
  ok("upload_attachment", {{"file", file}, {"sessionId", "s3"}});
  EXPECT_EQ(files->registered().size(), 1u);

  // Asked for, but the id cannot name a conversation: refused after the policy was read,
  // nothing registered.
  files->retention_policy = policy(true);
  auto before = registrations_sent();
  for (std::string id : {std::string("a/b"), std::string(201, 'x'), std::string("ñ")}) {
    EXPECT_EQ(fails("upload_attachment", {{"file", file}, {"sessionId", id}})["message"], "file_registration_failed");
  }
  EXPECT_EQ(registrations_sent(), before);
  ok("upload_attachment", {{"file", file}, {"sessionId", std::string(200, 'x')}});

  // Registration answers other than {"ok": true} fail the upload.
  for (Json answer : {Json{{"ok", false}}, Json{{"ok", "true"}}, Json::object(), Json::array({true})}) {
    agent->on(Role::Dashboard, "POST", "/kav/conversaciones/*/archivos", Reply::json(answer));
    Json e = fails("upload_attachment", {{"file", file}, {"sessionId", "s4"}});
    EXPECT_EQ(e["kind"], "file_registration") << answer.dump();
    EXPECT_EQ(e["message"], "file_registration_failed");
  }
  agent->on(Role::Dashboard, "POST", "/kav/conversaciones/*/archivos", Reply::text("x", "text/plain", 500));
  EXPECT_EQ(fails("upload_attachment", {{"file", file}, {"sessionId", "s4"}})["kind"], "file_registration");

  // An unreadable policy or a server error: uploaded, unregistered, not failed.
  agent->on(Role::Dashboard, "GET", "/kav/work/retencion", Reply::text("x", "text/plain", 503));
  ok("upload_attachment", {{"file", file}, {"sessionId", "s5"}});
  agent->on(Role::Dashboard, "GET", "/kav/work/retencion", Reply::status_only(405));
  ok("upload_attachment", {{"file", file}, {"sessionId", "s5"}});
}

}  // namespace
}  // namespace kav::test
