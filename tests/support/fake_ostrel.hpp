#pragma once
// A private copy of the fake `ostrel` executable (tests/support/fake-ostrel/ostrel) in a
// temporary folder, with helpers to set its behaviour and read what it recorded.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "environment.hpp"  // ScopedEnv

namespace kav::test {

class FakeOstrel {
 public:
  FakeOstrel();  // records every call
  ~FakeOstrel();  // kills what is still running and removes the folder
  FakeOstrel(const FakeOstrel&) = delete;
  FakeOstrel& operator=(const FakeOstrel&) = delete;

  // The folder holding `ostrel`, for PATH.
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path executable() const { return dir_ / "ostrel"; }

  void set_stdout(const std::string& sub, const std::string& text);
  void set_stderr(const std::string& sub, const std::string& text);
  void set_exit(const std::string& sub, int code);
  void set_hang(const std::string& sub, bool hang = true);

  // How many times SUB was started so far.
  int calls(const std::string& sub) const;
  // Waits (bounded, polling) until SUB has been started `n` times; false on time-out.
  bool wait_calls(const std::string& sub, int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::vector<std::string> last_args(const std::string& sub) const;
  std::map<std::string, std::string> last_env(const std::string& sub) const;
  std::optional<int> last_pid(const std::string& sub) const;

 private:
  std::filesystem::path dir_;
};

// The source copy of the fake, for PATH in manual trials.
std::filesystem::path fake_ostrel_source_dir();

// Whether the process is alive (a zombie counts as ended).
bool process_alive(int pid);
// Waits (bounded, polling) until the process has ended; false on time-out.
bool wait_process_gone(int pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kav::test
