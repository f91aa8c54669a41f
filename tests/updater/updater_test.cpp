// The updater against a fake update host on loopback, with key pairs made by `minisign`
// in each test: check, download with progress, verification and the atomic install.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "fake_update_host.hpp"
#include "commands/updater/build_settings.hpp"
#include "commands/updater/minisign.hpp"
#include "commands/updater/updater.hpp"

namespace fs = std::filesystem;
using namespace kav;
using kav::testing::FakeUpdateHost;
using kav::testing::read_file;
using kav::testing::SigningKey;
using kav::testing::write_file;
using ::testing::HasSubstr;

namespace {

// Both programs are small scripts with different output, so running the installed file tells which
// one is in place.
const std::string kOld = "#!/bin/sh\necho vieja\n";
const std::string kNew = "#!/bin/sh\necho nueva\n";

// Runs the program through the shell and returns what it printed. Error output is merged in, so a
// program that cannot start shows the shell's message in the failed comparison; an empty string
// also stands for a popen() that failed.
std::string run_program(const fs::path& p) {
  std::string out;
  FILE* f = ::popen(("'" + p.string() + "' 2>&1").c_str(), "r");
  if (f == nullptr) return "";
  char buf[256];
  while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
  ::pclose(f);
  return out;
}

// Builds a small installation in a temporary folder, with an old program in place, a new package
// beside it and a key pair to sign with. The host serves only what a test registers, so an address
// that was not registered answers as not found.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kav-updater-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    // The bin folder holds nothing but the program, so a file the updater leaves there shows up in
    // install_folder().
    fs::create_directories(root / "install" / "bin");
    program = root / "install" / "bin" / "kav";
    write_file(program, kOld);
    fs::permissions(program, fs::perms(0755));
    key = SigningKey::make(root / "key");
    package = root / "kav-0.1.43";
    // The padding is one long shell comment, so the package still runs and prints its line. Its
    // size is 21 + 307200 + 1 = 307222 bytes.
    write_file(package, kNew + std::string(300 * 1024, '#') + "\n");  // large enough for several pieces
  }
  void TearDown() override { fs::remove_all(root); }

  updater::Settings settings() const {
    updater::Settings s;
    // The order matters: the address for the target is asked first, with its placeholders filled
    // in as linux-x86_64, and the general one is the fallback.
    s.endpoints = {host.base() + "/updates/latest-{{target}}-{{arch}}.json", host.base() + "/updates/latest.json"};
    s.pubkey = key.pubkey_setting();
    // Tests set this build's key and version here instead of relying on what was compiled in.
    // Version 0.1.42 is the one that manifests are compared with.
    s.current_version = "0.1.42";
    s.arch = "x86_64";
    s.program = program;
    return s;
  }

  // The per-target manifest for `version` with the package's signature.
  std::string manifest(const std::string& version, const std::string& signature) const {
    Json m = Json::object();
    // An empty version leaves the key out altogether, for the case of a manifest that lacks it.
    if (!version.empty()) m["version"] = version;
    m["notes"] = "Arreglos";
    m["pub_date"] = "2026-12-17T12:00:00Z";
    m["url"] = host.base() + "/paquetes/kav-0.1.43";
    m["signature"] = signature;
    return m.dump();
  }

  // Nothing but the program in the install folder: no staging file, no backup.
  std::vector<std::string> install_folder() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(program.parent_path())) names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeUpdateHost host;
  fs::path root, program, package;
  SigningKey key;
};

// Follows an update from check to the removal of the backup, once for each of the two minisign
// signature forms. Both must be accepted for the same package and key.
TEST_F(Updater, NewerSignedPackageIsDownloadedVerifiedInstalledAndRuns) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // The first round ends with the new program installed, so the second one starts again from the
    // old. Removing a backup that does not exist is not an error.
    write_file(program, kOld);
    fs::remove(program.string() + ".old");
    host.serve("/updates/latest-linux-x86_64.json", manifest("0.1.43", key.sign(package, legacy)));
    host.serve("/paquetes/kav-0.1.43", read_file(package), "application/octet-stream");
    host.pace(16 * 1024, std::chrono::milliseconds(2));

    auto found = updater::check(settings());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "0.1.43");
    EXPECT_EQ(found->notes, "Arreglos");

    // Optional, so that a download that never announced a length fails the comparison below
    // instead of passing as zero.
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    int chunks = 0;
    updater::Progress progress{[&](auto length) { announced = length; }, [&](std::uint64_t n) {
                                 received += n;
                                 ++chunks;
                               }};
    auto done = updater::download_and_install(settings(), *found, progress);
    EXPECT_EQ(announced, fs::file_size(package));
    EXPECT_EQ(received, fs::file_size(package));
    // The number of pieces depends on how the network groups the data, so only their sum is
    // compared exactly.
    EXPECT_GE(chunks, 1);
    EXPECT_EQ(read_file(program), read_file(package));
    EXPECT_EQ(read_file(done.backup), kOld) << "the old program is kept until the new one has started";
    // A download carries bytes and no file mode, so the installer has to make the new program
    // executable.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(run_program(program), "nueva\n");
    EXPECT_EQ(install_folder(), (std::vector<std::string>{"kav", "kav.old"}));

    // The new program has started: the kept one goes.
    const fs::path data = root / "data";
    fs::create_directories(data);
    // The two calls belong to two program runs: the installing one notes in the data folder which
    // backup is waiting, and the next one uses that note to delete the backup and then clears the
    // note as well.
    updater::remember_pending_install(data, done);
    updater::finish_pending_install(data);
    EXPECT_EQ(install_folder(), (std::vector<std::string>{"kav"}));
    EXPECT_FALSE(fs::exists(data / "actualizacion-pendiente.json"));
  }
}

// The manifests are properly signed, so the version alone decides. 0.1.42-beta.1 counts as older
// than 0.1.42, because a pre-release comes before its release.
TEST_F(Updater, SameOrOlderVersionIsNoUpdate) {
  for (const char* v : {"0.1.42", "0.1.41", "0.1.42-beta.1"}) {
    host.serve("/updates/latest-linux-x86_64.json", manifest(v, key.sign(package)));
    EXPECT_FALSE(updater::check(settings()).has_value()) << v;
  }
}

TEST_F(Updater, FallsBackToTheGeneralManifestWithAPlatformTable) {
  Json m = {{"version", "0.1.43"},
            {"platforms",
             {{"linux-x86_64", {{"url", host.base() + "/paquetes/kav-0.1.43"}, {"signature", key.sign(package)}}}}}};
  host.serve("/updates/latest.json", m.dump());
  auto found = updater::check(settings());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->url, host.base() + "/paquetes/kav-0.1.43");
  // The specific address was asked once before the general one was used, although it had nothing
  // to offer.
  EXPECT_EQ(host.hits("/updates/latest-linux-x86_64.json"), 1);

  // Now the table has an entry, but for another platform. That is an error with its own text, not
  // the quiet answer that there is no update.
  m["platforms"].erase("linux-x86_64");
  m["platforms"]["windows-x86_64"] = {{"url", "https://x/y"}, {"signature", "s"}};
  host.serve("/updates/latest.json", m.dump());
  // The call is wrapped in a lambda because ThrowsMessage has to run it itself to catch the
  // exception.
  EXPECT_THAT([&] { updater::check(settings()); },
              ::testing::ThrowsMessage<updater::Error>(HasSubstr("no trae paquete para linux-x86_64")));
}

TEST_F(Updater, NoEndpointAnswersReportsTheLastFailure) {
  EXPECT_THAT([&] { updater::check(settings()); },
              ::testing::ThrowsMessage<updater::Error>(HasSubstr("/updates/latest.json respondió 404 Not Found")));
}

// Every bad package leaves the installed program as it was, with its own error.
TEST_F(Updater, BadPackagesLeaveTheInstalledProgramUntouched) {
  const fs::path other = root / "otra";
  write_file(other, "#!/bin/sh\necho otra\n");
  const SigningKey stranger = SigningKey::make(root / "stranger");
  const std::string good_sig = key.sign(package);
  // Made with the right key but over a different file, so the signature is well formed and only
  // its content does not fit the package.
  std::string tampered_sig = key.sign(other);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;
    // Tells which step must refuse: true for a manifest that check() rejects, false for faults
    // that show up only in download_and_install().
    bool at_check;
  };
  const std::string body = read_file(package);
  // The cases share one host, and each arrange() replaces the manifest left by the case before.
  // The lambdas capture by reference, which holds because they run while this test's locals are
  // alive.
  std::vector<Case> cases = {
      {"signature of another file",
       [&] {
         host.serve("/updates/latest-linux-x86_64.json", manifest("0.1.43", tampered_sig));
         host.serve("/paquetes/kav-0.1.43", body, "application/octet-stream");
       },
       "la firma del paquete no es válida", false},
      {"package changed after signing",
       [&] {
         host.serve("/updates/latest-linux-x86_64.json", manifest("0.1.43", good_sig));
         std::string changed = body;
         // Byte 10 is the e of echo, and flipping its lowest bit makes it a d. The length stays
         // the same, so only the signature can reveal the change.
         changed[10] ^= 1;
         host.serve("/paquetes/kav-0.1.43", changed, "application/octet-stream");
       },
       "la firma del paquete no es válida", false},
      {"truncated download",
       [&] {
         host.serve("/updates/latest-linux-x86_64.json", manifest("0.1.43", good_sig));
         // Stops after 153611 of 307222 bytes, so the download itself has to fail, with an error
         // about the download and not about the signature.
         host.serve_truncated("/paquetes/kav-0.1.43", body, body.size() / 2);
       },
       "la descarga", false},
      {"signed with a key that is not the build's",
       [&] {
         // A correct signature by an unrelated key has its own message, separate from that of a
         // signature that does not match the file.
         host.serve("/updates/latest-linux-x86_64.json", manifest("0.1.43", stranger.sign(package)));
         host.serve("/paquetes/kav-0.1.43", body, "application/octet-stream");
       },
       "el paquete está firmado con otra clave", false},
      {"manifest without a version",
       [&] { host.serve("/updates/latest-linux-x86_64.json", manifest("", good_sig)); },
       "el manifiesto de actualización no trae versión", true},
      {"manifest that is not JSON",
       [&] { host.serve("/updates/latest-linux-x86_64.json", "<html>oops</html>", "text/html"); },
       "no es JSON válido", true},
      {"package address that is not https",
       [&] {
         Json m = Json::parse(manifest("0.1.43", good_sig));
         m["url"] = "http://descargas.example.com/kav";
         host.serve("/updates/latest-linux-x86_64.json", m.dump());
       },
       "no es segura", true},
      {"garbled signature",
       [&] { host.serve("/updates/latest-linux-x86_64.json", manifest("0.1.43", "no es una firma")); },
       "la firma del paquete no tiene el formato esperado", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::string error;
    try {
      auto found = updater::check(settings());
      // Reaching this line means that check() did not throw, which is wrong for the cases that
      // must fail there.
      ASSERT_FALSE(c.at_check) << "the check should have failed";
      ASSERT_TRUE(found.has_value());
      updater::download_and_install(settings(), *found, {});
    } catch (const updater::Error& e) {
      error = e.what();
    }
    // If nothing was thrown the text is still empty and no expected message is found in it, so a
    // package accepted by mistake fails here.
    EXPECT_THAT(error, HasSubstr(c.error));
    EXPECT_EQ(read_file(program), kOld);
    EXPECT_EQ(install_folder(), (std::vector<std::string>{"kav"})) << "no partial file or backup left";
  }
}

// A missing key and an unreadable one are refused with different messages, both before the first
// request. The hit counts at the end show that neither the manifest nor the package was fetched.
TEST_F(Updater, WithoutAPublicKeyNothingIsAnnouncedOrDownloaded) {
  host.serve("/updates/latest-linux-x86_64.json", manifest("0.1.43", key.sign(package)));
  host.serve("/paquetes/kav-0.1.43", read_file(package), "application/octet-stream");
  auto s = settings();
  for (const std::string& pubkey : {std::string(), std::string("no es una clave")}) {
    s.pubkey = pubkey;
    std::string error;
    try {
      updater::check(s);
    } catch (const updater::Error& e) {
      error = e.what();
    }
    EXPECT_THAT(error, HasSubstr(pubkey.empty() ? "no tiene clave pública" : "la clave pública de actualización no es válida"));
    // check() refuses to run without a key, so the update is read from the manifest by hand to
    // show that download_and_install() makes the test for itself.
    Json m = Json::parse(manifest("0.1.43", key.sign(package)));
    updater::Update u = updater::read_manifest(m, "linux-x86_64");
    EXPECT_THROW(updater::download_and_install(s, u, {}), updater::Error);
  }
  EXPECT_EQ(host.hits("/updates/latest-linux-x86_64.json"), 0);
  EXPECT_EQ(host.hits("/paquetes/kav-0.1.43"), 0);
  EXPECT_EQ(read_file(program), kOld);
  EXPECT_EQ(install_folder(), (std::vector<std::string>{"kav"}));
}

TEST_F(Updater, AnInstallFolderThatCannotBeWrittenFailsBeforeDownloading) {
  host.serve("/updates/latest-linux-x86_64.json", manifest("0.1.43", key.sign(package)));
  host.serve("/paquetes/kav-0.1.43", read_file(package), "application/octet-stream");
  auto s = settings();
  s.program = "/proc/kav-instalado/kav";  // no one, root included, writes there
  // The check succeeds although the program's folder cannot be written; writing is tried only when
  // the installation starts, and then before any byte of the package is fetched.
  auto found = updater::check(s);
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT([&] { updater::download_and_install(s, *found, {}); },
              ::testing::ThrowsMessage<updater::Error>(HasSubstr("no se puede escribir en /proc/kav-instalado")));
  EXPECT_EQ(host.hits("/paquetes/kav-0.1.43"), 0);
}

// Checks the order by semantic versioning, with some tolerance. Numbers compare as numbers, so
// beta.10 is newer than beta.9; words rank above numbers, so beta is newer than 9; a missing part
// counts as zero, so 1.2 equals 1.2.0; text after a plus does not count. Equal versions are not
// newer in either direction, and 1.x.0 is never offered over 1.0.0. One number has 20 digits, more
// than 64 bits can hold, and must still rank above 9.
TEST(UpdaterVersions, Order) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.2.0", "1.2.0-beta.3", true},     {"1.2.0-beta.10", "1.2.0-beta.9", true},
      {"1.2.0-beta", "1.2.0-9", true},     {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},             {"1.2.0+7", "1.2.0", false},
      {"0.1.43", "0.1.42", true},          {"0.1.42", "0.1.43", false},
      {"0.10.0", "0.9.9", true},           {"1.2.0-beta", "1.2.0", false},
      {"1.2.0-beta.1", "1.2.0-beta", true}, {"1.2.0-beta", "1.2.0-beta.1", false},
      {"1.x.0", "1.0.0", false},           {"1.2.0-99999999999999999999", "1.2.0-9", true},
  };
  for (auto& c : cases) EXPECT_EQ(updater::version_is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// One key is accepted in three forms: the setting, the whole key file and the bare key line. All
// three must give the same key bytes.
TEST(UpdaterMinisign, KeyForms) {
  const fs::path dir = fs::temp_directory_path() / ("kav-minisign-" + std::to_string(::getpid()));
  auto key = SigningKey::make(dir);
  const std::string file = read_file(dir / "key.pub");
  // The second line of the file is the key: 2 bytes of algorithm, 8 of key id and 32 of key make
  // 42 bytes, which is 56 Base64 characters.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  auto a = minisign::parse_public_key(key.pubkey_setting());
  auto b = minisign::parse_public_key(file);
  auto c = minisign::parse_public_key(key_line);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.key, c.key);
  // The setting is the whole file in Base64. The file's comment line names the key id in hex
  // without leading zeros, so its length varies from key to key.
  EXPECT_EQ(key.pubkey_setting().size(), 4 * ((file.size() + 2) / 3));
  for (const char* bad : {"", "abc", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="})
    EXPECT_THROW(minisign::parse_public_key(bad), minisign::Error) << bad;
  fs::remove_all(dir);
}

// Over https any host will do, while plain http is accepted for the local machine alone, which is
// what lets the fake host in these tests work. Other schemes are refused even when they point at
// loopback.
TEST(UpdaterBuildSettings, AddressesTheUpdaterMayFetch) {
  EXPECT_TRUE(updater::is_update_address("https://actualizaciones.vantorel.com/x"));
  EXPECT_TRUE(updater::is_update_address("http://127.0.0.1:4000/x"));
  EXPECT_TRUE(updater::is_update_address("http://localhost/x"));
  EXPECT_FALSE(updater::is_update_address("http://actualizaciones.vantorel.com/x"));
  EXPECT_FALSE(updater::is_update_address("file:///etc/passwd"));
  EXPECT_FALSE(updater::is_update_address("ftp://127.0.0.1/x"));
  EXPECT_EQ(updater::update_base_url(), "https://" + updater::update_host());
}

}  // namespace
