/*
 * Starts a program with its standard output on a pipe, reads that output by line or as a whole,
 * and collects its exit status. The reading methods share one stream, so each continues where the
 * last stopped. The child is reaped once, by wait or by stop, and the destructor stops one still
 * running.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "environment.hpp"
#include "base/json.hpp"

namespace kav::test {

std::string bin_dir() {
  const char* dir = std::getenv("KAV_TEST_BIN_DIR");
  return dir != nullptr ? dir : ".";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                           bool quiet_stderr) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy made onto standard output
  // does not inherit the flag and stays open.
  if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (quiet_stderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text = environment_with(extra_env);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // The first argument is used as a path, with no search through PATH. On failure pid_ is -1,
  // which makes wait and stop do nothing.
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = ::fdopen(fds[0], "r");
}

ChildProcess::~ChildProcess() {
  stop();
  if (out_ != nullptr) std::fclose(out_);
}

// Joins pieces until a line break, so a line may exceed the buffer. A last line without a break is
// still returned; after that comes nullopt.
std::optional<std::string> ChildProcess::line() {
  if (out_ == nullptr) return std::nullopt;
  std::string s;
  char buf[8192];
  while (std::fgets(buf, sizeof buf, out_) != nullptr) {
    s += buf;
    if (s.back() == '\n') {
      s.pop_back();
      return s;
    }
  }
  if (s.empty()) return std::nullopt;
  return s;
}

std::vector<std::string> ChildProcess::all_lines() {
  std::vector<std::string> out;
  while (auto l = line()) out.push_back(*l);
  return out;
}

std::string ChildProcess::read_all() {
  std::string out;
  if (out_ == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) out.append(buf, n);
  return out;
}

// Gives -1 for a child that never started, was already reaped or was ended by a signal.
int ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::stop() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Prevents a later signal to a process id the system may have reused.
    reaped_ = true;
  }
}

void write_local_agent_config(const std::filesystem::path& data_home, int port) {
  std::filesystem::create_directories(data_home / "com.vantorel.kav");
  const Json endpoint = {{"host", "127.0.0.1"}, {"standard_port", false}, {"port", port}};
  const Json config = {{"config",
                        {{"gateway",
                          {{"groups", {{{"id", "local"}, {"name", "Agente local"}, {"dashboard", endpoint},
                                        {"gateway", endpoint}, {"builtin", false}}}},
                           {"active_group_id", "local"}}}}}};
  std::ofstream(data_home / "com.vantorel.kav" / "kav-config.json") << config.dump();
}

}  // namespace kav::test
