#pragma once
// A state pointed at a fake agent that serves the files API, with the file commands bound.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>
#include <string>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "environment.hpp"
#include "fake_agent.hpp"
#include "fake_agent_files.hpp"
#include "agent_command_test.hpp"
#include "test_app.hpp"

namespace kav::test {

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kav-archivos-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Several environment overrides for one scope.
class EnvOverrides {
 public:
  void set(const std::string& name, const std::string& value) {
    items_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> items_;
};

class ArchivosTest : public AgentCommandTest {
 protected:
  void SetUp() override {
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    files = install_files_routes_with_backend(*agent);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_all_commands(*dispatcher);
  }

  std::size_t files_requests() const {
    std::size_t n = 0;
    for (const auto& r : agent->requests())
      if (r.path.rfind("/api/files", 0) == 0 || r.path == "/api/chat/image-upload") ++n;
    return n;
  }

  std::shared_ptr<FakeFilesBackend> files;
};

}  // namespace kav::test
