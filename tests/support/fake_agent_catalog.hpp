#pragma once
// The gateway's catalogue and memory routes for the fake agent: plugins that can be
// switched and installed, extensions with a detail and a connection test, the extension
// hub, skills and toolsets, the user's and the agent's memory documents, the context
// inspector and a search over past sessions. Entries leave optional members out as real
// servers do. Skill mutations can be missing (a read-only build answers 404), and so can
// the hub.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeCatalogoBackend {
  mutable std::mutex mu;
  std::vector<Json> plugins;         // {id, name, enabled, version?, description?}
  std::vector<Json> available;       // plugins that can be installed: {id, name}
  std::vector<Json> extensions;      // {id, name, status, tools?}
  std::vector<Json> hub;             // {id, name, installed, publisher?}
  std::vector<Json> skills;          // {id, name, enabled, installed, loaded?}
  std::vector<Json> toolsets;        // {name, tools, enabled?}
  std::map<std::string, Json> memory;  // "user" / "agent" -> document
  std::vector<Json> sessions;        // searched by title and text: {id, title, text}
  bool skills_read_only = false;     // a build without skill mutations
  bool hub_absent = false;           // a build without the extension hub
};

void seed_catalogo(FakeCatalogoBackend& backend);

std::shared_ptr<FakeCatalogoBackend> install_catalogo_routes_with_backend(FakeAgent& agent, bool seed = true);
void install_catalogo_routes(FakeAgent& agent);

}  // namespace kav::test
