#pragma once
// The built executables (`kav-ipc`, `fake-agent`) run as child processes by the
// end-to-end tests.
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kav::test {

// Folder of the built executables: KAV_TEST_BIN_DIR, else the working folder.
std::string bin_dir();

// A child whose standard output is read through a pipe; its environment is this
// process's with `extra_env` ("NAME=value") applied. Ended (SIGTERM) and reaped on
// destruction unless waited for.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
               bool quiet_stderr = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 && out_ != nullptr; }
  // The next line without its "\n"; nullopt at the end of the output.
  std::optional<std::string> line();
  std::vector<std::string> all_lines();
  std::string read_all();
  // Waits for the exit; its status, or -1 when it did not exit normally.
  int wait();
  // SIGTERM, then reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool reaped_ = false;
};

// Writes "kav-config.json" into `data_home`/com.vantorel.kav with one connection, "local",
// active, whose dashboard and gateway are both http://127.0.0.1:`port`.
void write_local_agent_config(const std::filesystem::path& data_home, int port);

}  // namespace kav::test
