/*
 * Drives commands through a Dispatcher whose state is built on a fake agent, so a test can check
 * both the reply and the requests the agent received. SetUp builds agent, routes, app and
 * dispatcher in that order, since each step uses an earlier one, and TearDown releases them in
 * reverse. The helper types give a test a scratch folder and scoped environment values.
 */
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
#include "dispatcher.hpp"
#include "environment.hpp"
#include "fake_agent.hpp"
#include "fake_agent_files.hpp"
#include "test_app.hpp"

namespace kav::test {

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the XXXXXX in place, so the template must be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kav-archivos-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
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
  // Held through pointers so that growth of the vector moves no ScopedEnv.
  std::vector<std::unique_ptr<ScopedEnv>> items_;
};

class ArchivosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    files = install_files_routes_with_backend(*agent);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_all_commands(*dispatcher);
  }
  void TearDown() override {
    dispatcher.reset();
    app.reset();
    agent.reset();
  }

  kav::Reply call(const std::string& name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
  Json ok(const std::string& name, Json args = Json::object()) {
    kav::Reply r = call(name, std::move(args));
    // Records a failure and carries on, so the caller gets r.value either way; ASSERT_TRUE would
    // not compile in a function that returns a value.
    EXPECT_TRUE(r.ok) << name << " failed: " << r.value.dump();
    return r.value;
  }
  // The rejection's {kind, message}.
  Json fails(const std::string& name, Json args = Json::object()) {
    kav::Reply r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " unexpectedly answered " << r.value.dump();
    return r.value;
  }
  std::size_t files_requests() const {
    std::size_t n = 0;
    // rfind at position 0 tests for a prefix: "/api/files/x" counts, "/v1/api/files" does not.
    for (const auto& r : agent->requests())
      if (r.path.rfind("/api/files", 0) == 0 || r.path == "/api/chat/image-upload") ++n;
    return n;
  }

  std::unique_ptr<FakeAgent> agent;
  std::shared_ptr<FakeFilesBackend> files;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace kav::test
