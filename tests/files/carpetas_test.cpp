// Work folders: adding through the picker, the bounded search, attaching local files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <utility>

#include "files_fixture.hpp"
#include "commands/carpetas.hpp"
#include "commands/descargas.hpp"
#include "core/config_store.hpp"
#include "core/path_grants.hpp"

namespace kav::test {
namespace {

namespace fs = std::filesystem;

// A picker that answers what the test set, counting how often it was shown.
struct ScriptedPicker final : FolderPicker {
  // An unset value is what the picker gives when the user cancels. The value stays set between
  // calls until a test changes or resets it.
  std::optional<std::string> answer;
  // Takes precedence over answer: while it is true, a set answer is not returned.
  bool fail = false;
  int shown = 0;
  std::optional<std::string> pick_folder(std::stop_token) override {
    ++shown;
    if (fail) throw std::runtime_error("no display");
    return answer;
  }
};

// Creates the parent folders first, so tests can name deep paths directly, and replaces a file
// that is already there. The stream is a temporary, so the bytes are flushed and the file closed
// before the next statement. The default content is one byte, which is the size the search test
// expects in its hit.
void write(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Keeps a handle to the picker that the commands use, so a test scripts the next answer by
// changing the picker and then calls the command through the dispatcher helpers. Folders to work
// on are made under disk, while the saved configuration lies in the services' own data folder.
class Carpetas : public ArchivosTest {
 protected:
  // The base set-up runs first because the lines after it put the picker into app->services.
  void SetUp() override {
    ArchivosTest::SetUp();
    picker = std::make_shared<ScriptedPicker>();
    app->services->folder_picker = picker;
  }
  // Goes through the real command instead of editing the configuration, so canonical paths,
  // duplicates and saving are covered too. The answer stays set afterwards: a later bare call
  // picks the same folder again unless the test resets it.
  Json add(const fs::path& folder) {
    picker->answer = folder.string();
    return ok("agregar_carpeta_de_trabajo");
  }
  // Sorted, because the order of hits follows the file system's listing and would differ between
  // machines. Only relative paths are returned, so hits from two work folders cannot be told apart
  // here.
  std::vector<std::string> found(const std::string& filtro) {
    std::vector<std::string> out;
    for (const auto& h : ok("buscar_en_carpetas", {{"filtro", filtro}})) out.push_back(h["ruta_relativa"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path config_file() const { return app->services->data_dir / "kav-config.json"; }

  TempDir disk;
  std::shared_ptr<ScriptedPicker> picker;
};

TEST_F(Carpetas, AddingIsCanonicalWithoutDuplicatesAndCancelChangesNothing) {
  fs::create_directories(disk.path() / "Proyectos");
  fs::create_directory_symlink(disk.path() / "Proyectos", disk.path() / "atajo");
  // The ".." stays in the string the picker hands over, since path::string() does not normalize.
  // The command itself has to bring it to canonical form.
  Json first = add(disk.path() / "Proyectos" / ".." / "Proyectos");
  EXPECT_EQ(first["ruta"], fs::canonical(disk.path() / "Proyectos").string());
  EXPECT_EQ(first["nombre"], "Proyectos");
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  // Taken before the duplicate is added, so the same time afterwards shows that the configuration
  // was not written again.
  auto written = fs::last_write_time(config_file());
  auto text = [&] {
    std::ifstream in(config_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Read straight after the command returned: the new entry must be on disk by then, not only in
  // memory.
  std::string saved = text();
  EXPECT_NE(saved.find(first["id"].get<std::string>()), std::string::npos);

  Json again = add(disk.path() / "atajo");  // the same folder through a link
  // The whole entry is compared, so the link gives back the first id and the name "Proyectos", not
  // a new entry called "atajo".
  EXPECT_EQ(again, first);
  EXPECT_EQ(ok("listar_carpetas_de_trabajo").size(), 1u);
  EXPECT_EQ(fs::last_write_time(config_file()), written);

  // A cancelled picker is no error: the command succeeds with null. A picker that throws is one,
  // and its text ends the message.
  picker->answer.reset();
  EXPECT_EQ(ok("agregar_carpeta_de_trabajo"), nullptr);
  picker->fail = true;
  EXPECT_EQ(fails("agregar_carpeta_de_trabajo")["message"], "internal error: selector de carpetas: no display");
  picker->fail = false;

  // The root has no last path component to take a name from, so its name is the path itself.
  Json root = add("/");
  EXPECT_EQ(root["nombre"], "/");
  EXPECT_EQ(root["ruta"], "/");
  ok("quitar_carpeta_de_trabajo", {{"id", root["id"]}});
  // Comparing the full list also shows that neither the cancel nor the failure left an entry
  // behind, and that removing the root took nothing else.
  EXPECT_EQ(ok("listar_carpetas_de_trabajo"), Json::array({first}));
}

TEST_F(Carpetas, ConcurrentAddsOfOneFolderGiveOneEntry) {
  fs::create_directories(disk.path() / "X");
  // Set once before the threads start. Using add() in them would assign this string from several
  // threads at a time.
  picker->answer = (disk.path() / "X").string();
  std::vector<std::thread> threads;
  std::vector<Json> answers(6);
  // The vector already has its six slots and each thread writes only its own, so the answers need
  // no lock.
  for (int i = 0; i < 6; ++i) threads.emplace_back([&, i] { answers[i] = dispatcher->call("agregar_carpeta_de_trabajo", Json::object()).value; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok("listar_carpetas_de_trabajo").size(), 1u);
  // Callers that found the folder already added must get the stored entry's id, not one made up
  // for an entry that was dropped.
  for (const auto& a : answers) EXPECT_EQ(a["id"], answers[0]["id"]);
}

TEST_F(Carpetas, SearchFindsByNameAndSkipsWhatItMust) {
  // The files in the skipped folders all have "informe" in their names, so walking into one of
  // those folders would show up as an extra hit in the exact list below.
  fs::path w = disk.path() / "trabajo";
  write(w / "informe-2024.pdf");
  write(w / "sub" / "carpeta" / "Mi Informe.docx");
  write(w / "setup.exe");
  write(w / "script.PS1");
  write(w / "notas.txt");
  write(w / "node_modules" / "informe.js.txt");
  write(w / "AppData" / "informe.txt");
  write(w / ".git" / "informe.txt");
  write(w / "~tmp" / "informe.txt");
  // The name matches the filter and .docx is accepted elsewhere, so only the start of the name
  // keeps this one out.
  write(w / "~$informe.docx");
  // Ordinary documents whatever their bits and first bytes say (on a FAT, exFAT or NTFS
  // volume or an SMB share every file has an execute bit); unreadable ones as well, since
  // the search opens no file.
  write(w / "informe-lanzador.txt", "#!/bin/sh\n");
  // The literal is split because E is a hex digit: written in one piece, the escape would run on
  // and take it in. The length is given so that exactly these four bytes are used.
  write(w / "informe-bin.dat", std::string("\x7f" "ELF", 4));
  write(w / "informe-x.txt");
  fs::permissions(w / "informe-x.txt", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  write(w / "informe-cerrado.txt");
  fs::permissions(w / "informe-cerrado.txt", fs::perms::none);
  // Its name matches as well, but it is missing from the expected list: the search reports regular
  // files only.
  ASSERT_EQ(mkfifo((w / "informe-fifo.txt").c_str(), 0600), 0);
  // A fully sparse file (size without blocks) is an ordinary file here, not a placeholder.
  { std::ofstream(w / "informe-hueco.pdf"); }
  // Growing an empty file with truncate sets its size to 4096 without writing any data.
  ASSERT_EQ(truncate((w / "informe-hueco.pdf").c_str(), 4096), 0);
  // Links are never followed, inside or out.
  write(disk.path() / "fuera" / "informe-fuera.pdf");
  // One link to a folder and one to a file. Following the first would add
  // "enlace/informe-fuera.pdf", the second "informe-enlace.pdf".
  fs::create_directory_symlink(disk.path() / "fuera", w / "enlace");
  fs::create_symlink(disk.path() / "fuera" / "informe-fuera.pdf", w / "informe-enlace.pdf");
  add(w);

  const std::vector<std::string> informes{"informe-2024.pdf",  "informe-bin.dat",      "informe-cerrado.txt",
                                          "informe-hueco.pdf", "informe-lanzador.txt", "informe-x.txt",
                                          "sub/carpeta/Mi Informe.docx"};
  // The filter is trimmed and compared without regard to case, against the file name: "Mi
  // Informe.docx" matches two folders down.
  EXPECT_EQ(found("  INFORME "), informes);
  // A filter pasted with a no-break space or a narrow one at its ends finds the same.
  EXPECT_EQ(found("\u00a0informe\u202f"), informes);
  // Ends with a no-break space followed by a plain one, so trimming has to go on through a mixed
  // run of spaces.
  EXPECT_EQ(found("\u3000Informe\u00a0 "), informes);
  EXPECT_EQ(found("notas"), (std::vector<std::string>{"notas.txt"}));
  // setup.exe is on disk, so the empty result comes from leaving programs out by their names. A
  // blank filter trims to nothing and finds nothing, instead of matching every file.
  EXPECT_TRUE(found("setup").empty());
  EXPECT_TRUE(found("   ").empty());
  Json hit = ok("buscar_en_carpetas", {{"filtro", "2024"}})[0];
  // The dumped text is compared, so the names, the values and the order of the fields are all
  // fixed.
  EXPECT_EQ(hit.dump(), Json({{"carpeta_id", ok("listar_carpetas_de_trabajo")[0]["id"]},
                              {"carpeta", "trabajo"},
                              {"ruta_relativa", "informe-2024.pdf"},
                              {"nombre", "informe-2024.pdf"},
                              {"bytes", 1}})
                            .dump());
}

TEST_F(Carpetas, SearchBoundsOnAGeneratedTree) {
  // Depth: a file 6 levels down is found, 7 levels down is not.
  fs::path deep = disk.path() / "hondo";
  fs::path p = deep;
  // The file is written before the path goes one deeper: nivel1.md lies in the work folder itself,
  // nivel6.md under d1 to d5 and nivel7.md under d1 to d6. Seven files are made and six are found.
  for (int level = 1; level <= 7; ++level) {
    write(p / fmt::format("nivel{}.md", level));
    p /= fmt::format("d{}", level);
  }
  add(deep);
  auto hits = found("nivel");
  EXPECT_EQ(hits.size(), 6u);
  EXPECT_NE(std::find(hits.begin(), hits.end(), "d1/d2/d3/d4/d5/nivel6.md"), hits.end());

  // Hit cap: 40 hits, and a second folder is not walked once it is reached.
  fs::path many = disk.path() / "muchos";
  for (int i = 0; i < 60; ++i) write(many / fmt::format("dato{:02}.csv", i));
  fs::path second = disk.path() / "segundo";
  write(second / "dato-segundo.csv");
  ok("quitar_carpeta_de_trabajo", {{"id", ok("listar_carpetas_de_trabajo")[0]["id"]}});
  // The order of the two adds matters: "muchos" is searched first and its 60 matches fill all 40
  // places, so no hit may come from "segundo".
  add(many);
  add(second);
  auto capped = ok("buscar_en_carpetas", {{"filtro", "dato"}});
  EXPECT_EQ(capped.size(), 40u);
  for (const auto& h : capped) EXPECT_EQ(h["carpeta"], "muchos");

  // Entry cap: 20,000 entries looked at in all; a match past them is not found.
  fs::path wide = disk.path() / "ancho";
  fs::create_directories(wide / "a");
  // Ten files more than the entry cap, none matching "aguja", so walking this folder first uses up
  // the whole allowance before "zz" is reached.
  for (int i = 0; i < 20010; ++i) std::ofstream(wide / "a" / fmt::format("f{}", i));
  write(wide / "zz" / "aguja.txt");
  for (const auto& c : ok("listar_carpetas_de_trabajo")) ok("quitar_carpeta_de_trabajo", {{"id", c["id"]}});
  add(wide);
  // Whether "zz" comes before "a" is the file system's order; count what was walked.
  auto listed_first = [&] {
    for (const auto& e : fs::directory_iterator(wide)) return e.path().filename().string();
    return std::string();
  }();
  // With "zz" listed first the file is found before the cap is reached, giving one hit; with "a"
  // first the walk ends among its files, giving none.
  EXPECT_EQ(found("aguja").size(), listed_first == "zz" ? 1u : 0u);
  // Calls the walk directly with the configured folders. Thousands of names contain "f", and the
  // hit cap still holds at 40.
  EXPECT_EQ(carpetas::recorrer_carpetas(config_snapshot(app->state).carpetas_de_trabajo, "f").size(), 40u);
}

TEST_F(Carpetas, AttachingFromAFolderStaysInside) {
  fs::path w = disk.path() / "w";
  write(w / "docs" / "Informe.PDF", "%PDF");
  write(disk.path() / "secreto.txt", "no");
  write(w / "run.sh", "echo");
  write(w / "tool.txt", "#!/bin/sh\n");
  write(w / "exec.md", "# hola");
  fs::permissions(w / "exec.md", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink(disk.path() / "secreto.txt", w / "enlace.txt");
  fs::create_directories(w / "dir");
  ASSERT_EQ(mkfifo((w / "tubo.txt").c_str(), 0600), 0);
  std::string id = add(w)["id"];

  Json a = ok("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", "docs/Informe.PDF"}});
  // The type follows the extension whatever its case, and the name keeps its own. The four bytes
  // "%PDF" become eight base64 characters, two of them padding.
  EXPECT_EQ(a.dump(), R"({"nombre":"Informe.PDF","mime":"application/pdf","base64":"JVBERg=="})");
  // Documents by their names, whatever their bits and first bytes.
  EXPECT_EQ(ok("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", "tool.txt"}})["base64"], "IyEvYmluL3NoCg==");
  EXPECT_EQ(ok("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", "exec.md"}})["mime"], "text/markdown");

  // Covers a relative climb, an absolute path, a link whose target lies outside and a climb hidden
  // behind a real subfolder. The messages are listed without their common prefix. A folder gets
  // the size message, while a FIFO gets the one for things that are not files.
  struct {
    std::string rel;
    const char* message;
  } refusals[] = {
      {"../secreto.txt", "ruta fuera de la carpeta de trabajo"},
      {(disk.path() / "secreto.txt").string(), "ruta fuera de la carpeta de trabajo"},
      {"enlace.txt", "ruta fuera de la carpeta de trabajo"},
      {"docs/../../secreto.txt", "ruta fuera de la carpeta de trabajo"},
      {"nada.txt", "el archivo ya no existe"},
      {"run.sh", "no se adjuntan programas"},
      {"dir", "archivo demasiado grande para adjuntarlo"},
      {"tubo.txt", "solo se pueden adjuntar archivos, no carpetas"},
  };
  for (const auto& r : refusals) {
    Json e = fails("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", r.rel}});
    EXPECT_EQ(e["message"], std::string("invalid configuration: ") + r.message) << r.rel;
  }
  EXPECT_EQ(fails("adjuntar_desde_carpeta", {{"carpetaId", "otro"}, {"rutaRelativa", "x"}})["message"],
            "invalid configuration: esa carpeta de trabajo ya no está");
  // The folder goes but its entry stays configured, so the id is still known and the message
  // differs from the one for an unknown id.
  fs::path gone = disk.path() / "borrada";
  fs::create_directories(gone);
  std::string gone_id = add(gone)["id"];
  fs::remove(gone);
  EXPECT_EQ(fails("adjuntar_desde_carpeta", {{"carpetaId", gone_id}, {"rutaRelativa", "x"}})["message"],
            "invalid configuration: la carpeta de trabajo ya no existe");
}

TEST_F(Carpetas, SizeLimitAndDroppedFiles) {
  fs::path w = disk.path() / "w";
  fs::create_directories(w);
  std::string id = add(w)["id"];
  // As the window does on a drop: the file becomes readable for this window's page, once.
  auto dropped = [&](const auto& path) {
    const std::string text = fs::path(path).string();
    // Each call grants afresh, because one grant serves a single read.
    app->services->path_grants->grant("main", text);
    return text;
  };
  auto sized = [&](const char* name, std::uint64_t size) {
    { std::ofstream(w / name); }
    EXPECT_EQ(truncate((w / name).c_str(), static_cast<off_t>(size)), 0);
    // Opening for both reading and writing keeps the length set by truncate; opening for output
    // alone would cut the file back to zero.
    std::ofstream(w / name, std::ios::in | std::ios::out | std::ios::binary) << "a";  // real blocks
    return w / name;
  };
  // The limit is inclusive: a file of exactly kMaxAdjunto bytes is attached whole, one byte more
  // is refused.
  sized("justo.bin", carpetas::kMaxAdjunto);
  sized("grande.bin", carpetas::kMaxAdjunto + 1);
  Json justo = ok("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", "justo.bin"}});
  EXPECT_EQ(descargas::base64_decode(justo["base64"].get<std::string>()).size(), carpetas::kMaxAdjunto);
  EXPECT_EQ(fails("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", "grande.bin"}})["message"],
            "invalid configuration: archivo demasiado grande para adjuntarlo");
  EXPECT_EQ(fails("leer_archivo_arrastrado", {{"ruta", dropped((w / "grande.bin").string())}})["message"],
            "invalid configuration: archivo demasiado grande para adjuntarlo (máximo 25 MB)");

  write(w / "foto.JPEG", "jpg");
  EXPECT_EQ(ok("leer_archivo_arrastrado", {{"ruta", dropped((w / "foto.JPEG").string())}}).dump(),
            R"({"nombre":"foto.JPEG","mime":"image/jpeg","base64":"anBn"})");
  EXPECT_EQ(fails("leer_archivo_arrastrado", {{"ruta", dropped(w.string())}})["message"],
            "invalid configuration: solo se pueden adjuntar archivos, no carpetas");
  // Neither of the next two files exists. The .msi is refused by its name before the file is
  // looked for, while the .txt gets as far as the system's own error.
  EXPECT_EQ(fails("leer_archivo_arrastrado", {{"ruta", dropped((w / "no-existe.msi").string())}})["message"],
            "invalid configuration: no se adjuntan programas");
  EXPECT_EQ(fails("leer_archivo_arrastrado", {{"ruta", dropped((w / "no-existe.txt").string())}})["message"],
            "internal error: no se pudo leer el archivo: No such file or directory (os error 2)");
  write(w / "elf.dat", std::string("\x7f" "ELF", 4));
  EXPECT_EQ(ok("leer_archivo_arrastrado", {{"ruta", dropped((w / "elf.dat").string())}})["base64"], "f0VMRg==");
  // A FIFO is refused as no file, not read (which would wait for a writer for ever).
  ASSERT_EQ(mkfifo((w / "tubo.txt").c_str(), 0600), 0);
  EXPECT_EQ(fails("leer_archivo_arrastrado", {{"ruta", dropped((w / "tubo.txt").string())}})["message"],
            "invalid configuration: solo se pueden adjuntar archivos, no carpetas");
  // A character device is refused in the same way as a FIFO or a folder.
  EXPECT_EQ(fails("leer_archivo_arrastrado", {{"ruta", dropped("/dev/null")}})["message"],
            "invalid configuration: solo se pueden adjuntar archivos, no carpetas");
}

// Another local process may swap a link in between a command's check of a path and its
// open. Run at that very point, a swap of the folder or of the file itself reaches nothing
// outside what was given.
TEST_F(Carpetas, ALinkSwappedInBetweenTheCheckAndTheOpenIsNotFollowed) {
  struct ClearHook {
    // Clears the hook on every way out, including a failed ASSERT, because the hook outlives the
    // test while its closures refer to the test's locals.
    ~ClearHook() { carpetas::set_between_check_and_open_for_tests(nullptr); }
  } clear;
  // Has the same name as the files inside, so a followed link would succeed and return this text
  // instead of failing on a missing file.
  write(disk.path() / "fuera" / "nota.txt", "SECRETO");
  fs::path w = disk.path() / "w";
  write(w / "sub" / "nota.txt", "nota");
  std::string id = add(w)["id"];
  fs::path dejada = disk.path() / "dejada";
  write(dejada / "nota.txt", "nota");

  // The folder on the way becomes a link to another.
  auto swap_folder = [&](const fs::path& folder) {
    // The folder is captured by value because the returned closure runs later, when the parameter
    // is gone.
    return [&, folder] {
      fs::rename(folder, fs::path(folder.string() + ".real"));
      fs::create_directory_symlink(disk.path() / "fuera", folder);
    };
  };
  auto restore_folder = [&](const fs::path& folder) {
    // Removes the link itself, not the folder it points to. It has to go first so that the real
    // folder can take its name back.
    fs::remove(folder);
    fs::rename(fs::path(folder.string() + ".real"), folder);
  };
  // The file itself becomes a link to another.
  auto swap_file = [&](const fs::path& file) {
    return [&, file] {
      fs::rename(file, fs::path(file.string() + ".real"));
      fs::create_symlink(disk.path() / "fuera" / "nota.txt", file);
    };
  };
  auto restore_file = [&](const fs::path& file) {
    fs::remove(file);
    fs::rename(fs::path(file.string() + ".real"), file);
  };

  carpetas::set_between_check_and_open_for_tests(swap_folder(w / "sub"));
  EXPECT_EQ(fails("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", "sub/nota.txt"}})["message"],
            "invalid configuration: ruta fuera de la carpeta de trabajo");
  restore_folder(w / "sub");
  carpetas::set_between_check_and_open_for_tests(swap_file(w / "sub" / "nota.txt"));
  EXPECT_EQ(fails("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", "sub/nota.txt"}})["message"],
            "invalid configuration: ruta fuera de la carpeta de trabajo");
  restore_file(w / "sub" / "nota.txt");

  carpetas::set_between_check_and_open_for_tests(swap_folder(dejada));
  // Granted while the path is still the real file; the swap happens only once the command has
  // checked it.
  app->services->path_grants->grant("main", (dejada / "nota.txt").string());
  EXPECT_EQ(fails("leer_archivo_arrastrado", {{"ruta", (dejada / "nota.txt").string()}})["message"],
            std::string("invalid configuration: ") + kPathNotGiven);
  restore_folder(dejada);
  carpetas::set_between_check_and_open_for_tests(swap_file(dejada / "nota.txt"));
  app->services->path_grants->grant("main", (dejada / "nota.txt").string());
  EXPECT_EQ(fails("leer_archivo_arrastrado", {{"ruta", (dejada / "nota.txt").string()}})["message"],
            std::string("invalid configuration: ") + kPathNotGiven);
  restore_file(dejada / "nota.txt");

  // Untouched, both read as they are.
  carpetas::set_between_check_and_open_for_tests(nullptr);
  // Both give "nota" in base64, which shows that the refusals above came from the swaps and not
  // from the paths or the grants.
  EXPECT_EQ(ok("adjuntar_desde_carpeta", {{"carpetaId", id}, {"rutaRelativa", "sub/nota.txt"}})["base64"], "bm90YQ==");
  app->services->path_grants->grant("main", (dejada / "nota.txt").string());
  EXPECT_EQ(ok("leer_archivo_arrastrado", {{"ruta", (dejada / "nota.txt").string()}})["base64"], "bm90YQ==");
}

// A mark's save that begins before a work folder is added and ends after it: what lands
// on disk last holds the folder.
TEST_F(Carpetas, AFolderAddedWhileAMarkSavesIsOnDisk) {
  struct ClearHook {
    ~ClearHook() { set_save_start_hook_for_tests(nullptr); }
  } clear;
  fs::create_directories(disk.path() / "p");
  std::atomic<bool> added{false};
  std::string id;
  set_save_start_hook_for_tests([&] {
    // The hook runs for both saves. The mark's save finds false, sets it and starts the add; the
    // add's own save finds true and returns, so the hook does not start adds without end.
    if (added.exchange(true)) return;  // the add's own save goes on
    std::thread other([&] { id = add(disk.path() / "p")["id"].get<std::string>(); });
    // Waiting here holds the mark's save at its start until the add has finished, its save
    // included. That fixes the order the test is about.
    other.join();
  });
  ok("marcar_novedades_vistas", {{"version", "7.7.7"}});
  set_save_start_hook_for_tests(nullptr);
  ASSERT_TRUE(added);
  ASSERT_FALSE(id.empty());
  // Reads the file and not the configuration in memory, since the question is which save landed
  // last and what it held.
  std::ifstream in(config_file());
  Json stored = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  const Json& config = stored["config"];
  // Both changes must be there: the folder from the inner save and the mark from the outer one
  // that finished after it.
  ASSERT_EQ(config["carpetas_de_trabajo"].size(), 1u) << stored.dump();
  EXPECT_EQ(config["carpetas_de_trabajo"][0]["id"], id);
  EXPECT_EQ(config["ui"]["novedades_vistas_hasta"], "7.7.7");
}

// Only the part after the last dot counts, in any case: "a.tar.gz" is looked up by "gz", which has
// no type of its own here. A name that is all extension, such as ".md", still gets its type, while
// no dot or nothing after it gives the general binary type.
TEST(MimeTable, ByExtension) {
  struct {
    const char* name;
    const char* mime;
  } cases[] = {{"Informe.PDF", "application/pdf"}, {".md", "text/markdown"}, {"datos", "application/octet-stream"},
               {"archivo.", "application/octet-stream"}, {"foto.JPEG", "image/jpeg"},
               {"a.tar.gz", "application/octet-stream"}, {"x.zip", "application/zip"}, {"r.log", "text/plain"},
               {"h.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"}};
  for (const auto& c : cases) EXPECT_EQ(carpetas::mime_por_extension(c.name), c.mime) << c.name;
}

}  // namespace
}  // namespace kav::test
