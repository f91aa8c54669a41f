// End to end through the headless harness against the `fake-agent` executable: a file is
// uploaded, listed, fetched as media and saved into the Downloads folder of the test's HOME.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "child_process.hpp"
#include "commands/descargas.hpp"
#include "fake_agent_auth.hpp"
#include "base/json.hpp"

namespace kav::test {
namespace {

namespace fs = std::filesystem;

// The exit code stays -1 until the process has been waited for, so an unfinished run cannot pass
// for a success.
struct IpcRun {
  std::vector<std::string> lines;
  int exit_code = -1;
};

TEST(ArchivosIpc, UploadListFetchAndSaveToDownloads) {
  const std::string fake_agent = bin_dir() + "/fake-agent";
  const std::string kav_ipc = bin_dir() + "/kav-ipc";
  ASSERT_TRUE(fs::exists(fake_agent) && fs::exists(kav_ipc)) << "build the fake-agent and kav-ipc targets first";
  ChildProcess agent({fake_agent}, {}, /*quiet_stderr=*/true);
  ASSERT_TRUE(agent.started());
  auto first = agent.line();
  // Reading this line also waits until the agent has announced its address; the port is whatever
  // follows the last colon.
  ASSERT_TRUE(first && first->starts_with("gateway http://127.0.0.1:")) << first.value_or("");
  const int port = std::stoi(first->substr(first->rfind(':') + 1));

  // The process id keeps test processes running at the same time out of each other's folder, and
  // the removal clears what an earlier process with the same id may have left.
  const fs::path home = fs::temp_directory_path() / ("kav-archivos-ipc-" + std::to_string(::getpid()));
  fs::remove_all(home);
  write_local_agent_config(home / "data", port);
  fs::create_directories(home / "Downloads");
  const Json login = {{"username", kFakeUsername}, {"password", kFakePassword}, {"remember", false}};
  // The credential store lives in memory: each run signs in first.
  auto run = [&](std::vector<std::string> calls) {
    // Login goes first, so lines[0] is its answer and the answer to call n is lines[n].
    std::vector<std::string> argv = {kav_ipc, "login", login.dump()};
    argv.insert(argv.end(), calls.begin(), calls.end());
    ChildProcess ipc(argv,
                     {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.string(),
                      "XDG_CONFIG_HOME=" + (home / ".config").string(), "KAV_KEYRING=memory", "KAV_LOG=off"},
                     /*quiet_stderr=*/true);
    IpcRun r;
    while (auto l = ipc.line()) r.lines.push_back(*l);
    // The output is read to its end before waiting, so a child with much to print is not stuck on
    // a full pipe.
    r.exit_code = ipc.wait();
    return r;
  };

  std::string bytes;
  // 7919 is odd, so any 256 bytes in a row hold every value once (0x00, 0xEF, 0xDE and so on).
  // NULs, line breaks and invalid UTF-8 therefore all make the trip.
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
  const Json upload = {{"sessionId", "ses-1"},
                       {"file", {{"name", "datos.bin"}, {"base64", descargas::base64_encode(bytes)}}}};
  IpcRun one = run({"upload_attachment", upload.dump(), "write_exchange_file",
                 R"({"domain":"notas","path":"diario.md","content":"# Hoy"})", "list_exchange_entries",
                 R"({"domain":"notas"})"});
  ASSERT_EQ(one.exit_code, 0) << ::testing::PrintToString(one.lines);
  ASSERT_EQ(one.lines.size(), 4u) << ::testing::PrintToString(one.lines);
  // The agent chooses the stored path, and the second run needs it. That works because the agent
  // keeps running between the two harness processes.
  const std::string path = Json::parse(one.lines[1]).get<std::string>();
  EXPECT_TRUE(path.starts_with("/opt/data/work/inbox/")) << path;
  std::vector<std::string> names;
  for (const auto& e : Json::parse(one.lines[3])) names.push_back(e["name"]);
  // Only the presence of the file is checked, so other entries in the listing do no harm.
  EXPECT_NE(std::find(names.begin(), names.end(), "diario.md"), names.end()) << one.lines[3];

  IpcRun two = run({"fetch_media", Json{{"path", path}, {"maxBytes", 4194304}}.dump(), "save_file_to_downloads",
                 Json{{"path", path}, {"filename", "datos.bin"}}.dump(), "save_file_to_downloads",
                 Json{{"path", path}, {"filename", "datos.bin"}}.dump()});
  // The agent can stop here: the checks below use only the captured lines and the disk.
  agent.stop();
  ASSERT_EQ(two.exit_code, 0) << ::testing::PrintToString(two.lines);
  ASSERT_EQ(two.lines.size(), 4u);
  Json media = Json::parse(two.lines[1]);
  EXPECT_EQ(descargas::base64_decode(media["base64"].get<std::string>()), bytes);
  Json saved = Json::parse(two.lines[2]);
  EXPECT_EQ(saved.dump(), Json({{"ruta", (home / "Downloads" / "datos.bin").string()},
                                {"nombre", "datos.bin"},
                                {"en_descargas", true}})
                              .dump());
  // The second save of the same name gets a numbered one instead of overwriting.
  EXPECT_EQ(Json::parse(two.lines[3])["nombre"], "datos (1).bin");
  std::ifstream in(home / "Downloads" / "datos.bin", std::ios::binary);
  // Read after both saves, this also shows that the second left the first file intact.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  fs::remove_all(home);
}

}  // namespace
}  // namespace kav::test
