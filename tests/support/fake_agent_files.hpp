#pragma once
// The agent's files API as the dashboard serves it ("/api/files": list, download,
// upload-stream, mkdir, delete), the chat image upload, and the retention extension's
// ownership registration, over an in-memory file area. Relative agent paths are taken
// from "/opt/data/", as the agent resolves them.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_agent.hpp"

namespace kav::test {

struct FakeFilesBackend {
  struct File {
    std::string bytes;
    std::optional<std::string> content_type;  // none: the download carries no Content-Type
    double mtime = 1760000000;
  };
  struct Registration {
    std::string session_id;
    std::string path;
  };

  mutable std::mutex mu;
  std::map<std::string, File> files;  // absolute agent path -> file
  std::set<std::string> folders;      // absolute agent paths
  std::vector<Registration> registrations;
  // What "/kav/work/retencion" answers (when this set serves it); null: 404.
  Json retention_policy = nullptr;
  // Whether the image upload takes image data URLs (false: it answers 404 like a
  // dashboard without the route).
  bool image_upload = true;
  // Downloads are written in pieces of this size with a short pause between them (0: at once).
  std::size_t download_piece = 0;
  // While true the vault file ("secrets/kav-vault.env") is locked on the agent: uploads of it
  // answer 423. POST /__fake/boveda/bloquear and /__fake/boveda/desbloquear switch it.
  bool vault_locked = false;

  static std::string absolute(const std::string& agent_path);
  void put(const std::string& agent_path, std::string bytes, std::optional<std::string> content_type = std::nullopt);
  std::optional<File> get(const std::string& agent_path) const;
  std::vector<Registration> registered() const;
};

// `retention_policy`: also serve "/kav/work/retencion" from `FakeFilesBackend::retention_policy`.
std::shared_ptr<FakeFilesBackend> install_files_routes_with_backend(FakeAgent& agent, bool retention_policy = true);
void install_files_routes(FakeAgent& agent);

}  // namespace kav::test
