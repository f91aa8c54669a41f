#include "kav_session.hpp"

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace kav::guitest {

fs::path artifacts_dir() {
  const char* bin = std::getenv("KAV_TEST_BIN_DIR");
  fs::path dir = fs::path(bin != nullptr ? bin : ".") / "gui-artifacts";
  fs::create_directories(dir);
  return dir;
}

fs::path screenshot(Automation& page, const std::string& name) {
  page.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true");
  const fs::path shot = artifacts_dir() / name;
  fs::remove(shot);
  if (std::system(("import -window root '" + shot.string() + "'").c_str()) != 0 || !fs::exists(shot))
    throw std::runtime_error("screenshot: import failed for " + shot.string());
  return shot;
}

FakeAgentProcess::FakeAgentProcess(const Sandbox& box, const std::vector<std::string>& args) {
  const char* bin = std::getenv("KAV_TEST_BIN_DIR");
  if (bin == nullptr) throw std::runtime_error("fake agent: KAV_TEST_BIN_DIR is not set");
  process_ = std::make_unique<Process>((fs::path(bin) / "fake-agent").string(), args, box.env(),
                                       box.root / "fake-agent.log");
  // It prints both addresses once it listens, the dashboard's last.
  if (!process_->wait_for_log("dashboard ", std::chrono::seconds(15)))
    throw std::runtime_error("fake agent did not start: " + process_->log());
  std::smatch m;
  const std::string text = process_->log();
  if (!std::regex_search(text, m, std::regex("gateway http://127\\.0\\.0\\.1:(\\d+)")))
    throw std::runtime_error("fake agent printed no gateway address: " + text);
  port_ = std::stoi(m[1].str());
}

Json FakeAgentProcess::gateway_config() const {
  const Json punto = {{"host", "127.0.0.1"}, {"port", port_}, {"standard_port", false}};
  return {{"groups", Json::array({{{"id", "prueba"}, {"name", "Agente de prueba"}, {"dashboard", punto},
                                   {"gateway", punto}, {"builtin", false}}})},
          {"active_group_id", "prueba"}};
}

RunningKav start_kav(const std::string& kav_binary, const Sandbox& box, const std::map<std::string, std::string>& env,
                     const std::string& log_name) {
  auto e = box.env();
  const fs::path socket = box.runtime / "automation.sock";
  e["KAV_AUTOMATION_SOCKET"] = socket.string();
  for (const auto& [k, v] : env) e[k] = v;
  RunningKav out;
  out.process = std::make_unique<Process>(kav_binary, std::vector<std::string>{}, e, box.root / log_name);
  out.page = std::make_unique<Automation>(socket);
  if (!out.page->connect(std::chrono::seconds(30)))
    throw std::runtime_error("no automation socket: " + out.process->log());
  if (!out.page->wait_until(kPageReady, std::chrono::seconds(60)))
    throw std::runtime_error("the page was never drawn: " + out.process->log());
  return out;
}

}  // namespace kav::guitest
