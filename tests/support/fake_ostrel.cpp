#include "fake_ostrel.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kav::test {

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

std::filesystem::path fake_ostrel_source_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "fake-ostrel";
}

FakeOstrel::FakeOstrel() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kav-fake-ostrel-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  std::filesystem::copy_file(fake_ostrel_source_dir() / "ostrel", executable());
  std::filesystem::permissions(executable(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec);
  write_file(dir_ / "record", "");
}

FakeOstrel::~FakeOstrel() {
  // Every copy ever started, not only the last one of each kind.
  std::istringstream pids(read_file(dir_ / "pids"));
  for (std::string line; std::getline(pids, line);) {
    int pid = std::atoi(line.c_str());
    if (pid > 0 && process_alive(pid)) ::kill(pid, SIGKILL);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void FakeOstrel::set_stdout(const std::string& sub, const std::string& text) { write_file(dir_ / (sub + ".stdout"), text); }
void FakeOstrel::set_stderr(const std::string& sub, const std::string& text) { write_file(dir_ / (sub + ".stderr"), text); }
void FakeOstrel::set_exit(const std::string& sub, int code) { write_file(dir_ / (sub + ".exit"), std::to_string(code)); }
void FakeOstrel::set_hang(const std::string& sub, bool hang) {
  if (hang) {
    write_file(dir_ / (sub + ".hang"), "");
  } else {
    std::filesystem::remove(dir_ / (sub + ".hang"));
  }
}

int FakeOstrel::calls(const std::string& sub) const {
  std::ifstream in(dir_ / "calls");
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == sub) ++n;
  }
  return n;
}

bool FakeOstrel::wait_calls(const std::string& sub, int n, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (calls(sub) < n || !std::filesystem::exists(dir_ / (sub + ".pid"))) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> FakeOstrel::last_args(const std::string& sub) const {
  std::vector<std::string> out;
  std::istringstream in(read_file(dir_ / (sub + ".args")));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::map<std::string, std::string> FakeOstrel::last_env(const std::string& sub) const {
  std::map<std::string, std::string> out;
  std::string all = read_file(dir_ / (sub + ".env"));
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    auto eq = entry.find('=');
    if (eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

std::optional<int> FakeOstrel::last_pid(const std::string& sub) const {
  auto p = dir_ / (sub + ".pid");
  if (!std::filesystem::exists(p)) return std::nullopt;
  int pid = std::atoi(read_file(p).c_str());
  if (pid <= 0) return std::nullopt;
  return pid;
}

bool process_alive(int pid) {
  if (::kill(pid, 0) != 0) return false;
  // A zombie still answers kill(0); its state letter tells.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

bool wait_process_gone(int pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kav::test
