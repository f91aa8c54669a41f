/*
 * Serves canned gateway routes over lists of JSON entries held in one shared backend. The install
 * functions register handlers that keep their own shared_ptr to it, so a change made through one
 * route, such as a hub install, shows up in another, such as the extension list. Handlers take the
 * backend's mutex before they touch it, look an entry up with find_by and edit it in place.
 * install_catalogo_routes_with_backend creates the backend, seeds it if asked, registers the
 * routes and hands the backend back, so a test can change what they answer.
 */
#include "fake_agent_catalog.hpp"

#include <algorithm>
#include <cctype>

namespace kav::test {

namespace {

Reply not_found(const std::string& what) { return Reply::json({{"detail", what + " not found"}}, 404); }

// The result points into the list itself, so writing through it changes the stored entry. It holds
// only until the list grows, and the caller must keep the backend's mutex while using it. An entry
// without the key compares as "".
Json* find_by(std::vector<Json>& list, const std::string& key, const std::string& value) {
  for (auto& e : list)
    if (e.value(key, "") == value) return &e;
  return nullptr;
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which the
  // bytes of UTF-8 letters are where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The id an install body names, or "" when the body has none.
std::string body_id(const RecordedRequest& r) {
  const Json body = r.json();
  return body.is_object() && body.contains("id") && body["id"].is_string() ? body["id"].get<std::string>() : "";
}

// A scope with nothing saved yields an empty document without adding it to the map. The caller
// holds the mutex.
Json memory_doc(const FakeCatalogoBackend& b, const std::string& scope) {
  auto it = b.memory.find(scope);
  return it == b.memory.end() ? Json{{"scope", scope}, {"entries", Json::array()}} : it->second;
}

void install_plugin_routes(FakeAgent& agent, const std::shared_ptr<FakeCatalogoBackend>& b) {
  agent.on(Role::Gateway, "GET", "/v1/plugins", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    return Reply::json({{"plugins", b->plugins}});
  });
  for (const char* word : {"enable", "disable"}) {
    // Captured by value, so the two handlers made by this loop keep their own setting: true for
    // enable, false for disable.
    const bool on = std::string(word) == "enable";
    agent.on(Role::Gateway, "POST", std::string("/v1/plugins/*/") + word, [b, on](const RecordedRequest& r) {
      std::lock_guard l(b->mu);
      Json* p = find_by(b->plugins, "id", r.params.at(0));
      if (!p) return not_found("plugin");
      (*p)["enabled"] = on;
      return Reply::json({{"ok", true}, {"plugin", *p}});
    });
  }
  agent.on(Role::Gateway, "POST", "/v1/plugins/install", [b](const RecordedRequest& r) {
    const std::string id = body_id(r);
    std::lock_guard l(b->mu);
    // An offer stays in available after it is installed, so this check is what stops a second
    // copy: the first POST for "weather" answers 201, the next one 409.
    if (find_by(b->plugins, "id", id)) return Reply::json({{"detail", "plugin already installed"}}, 409);
    Json* offer = find_by(b->available, "id", id);
    if (!offer) return not_found("plugin");
    // A copy, so that enabled and options end up on the installed plugin and the offer stays as it
    // was.
    Json plugin = *offer;
    plugin["enabled"] = true;
    // Options that are absent or null leave the plugin without an options member.
    const Json options = r.json().value("options", Json());
    if (!options.is_null()) plugin["options"] = options;
    b->plugins.push_back(plugin);
    return Reply::json({{"installed", plugin}}, 201);
  });
}

void install_extension_routes(FakeAgent& agent, const std::shared_ptr<FakeCatalogoBackend>& b) {
  agent.on(Role::Gateway, "GET", "/v1/extensions", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    return Reply::json({{"extensions", b->extensions}});
  });
  // The hub's literal routes are installed after the "*" ones so they are matched as
  // themselves.
  agent.on(Role::Gateway, "GET", "/v1/extensions/*", [b](const RecordedRequest& r) {
    std::lock_guard l(b->mu);
    Json* e = find_by(b->extensions, "id", r.params.at(0));
    if (!e) return not_found("extension");
    // The config member is added to a copy, so the plain extension list does not show it.
    Json detail = *e;
    detail["config"] = {{"transport", "stdio"}};
    return Reply::json(detail);
  });
  agent.on(Role::Gateway, "POST", "/v1/extensions/*/test", [b](const RecordedRequest& r) {
    std::lock_guard l(b->mu);
    Json* e = find_by(b->extensions, "id", r.params.at(0));
    if (!e) return not_found("extension");
    // A failed connection test is still an answer about a known extension, so it comes back as ok
    // false in the body; 404 is kept for unknown ids.
    if (e->value("status", "") == "error") return Reply::json({{"ok", false}, {"error", "connection refused"}});
    // A missing tools member counts as an empty array: the seeded "files" reports 2.
    return Reply::json({{"ok", true}, {"tools", e->value("tools", Json::array()).size()}});
  });
  agent.on(Role::Gateway, "GET", "/v1/extensions/hub", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    if (b->hub_absent) return not_found("route");
    return Reply::json({{"extensions", b->hub}});
  });
  agent.on(Role::Gateway, "POST", "/v1/extensions/hub/install", [b](const RecordedRequest& r) {
    const std::string id = body_id(r);
    std::lock_guard l(b->mu);
    if (b->hub_absent) return not_found("route");
    Json* h = find_by(b->hub, "id", id);
    if (!h) return not_found("hub extension");
    // In the seeded hub "files" is already installed and gets 409, while "notion" can be installed
    // once.
    if (h->value("installed", false)) return Reply::json({{"detail", "already installed"}}, 409);
    (*h)["installed"] = true;
    // Only the id and the name come over from the hub entry; the publisher does not. The new
    // extension has no tools, so its connection test answers ok with 0.
    Json ext = {{"id", id}, {"name", h->value("name", id)}, {"status", "stopped"}};
    b->extensions.push_back(ext);
    return Reply::json({{"installed", ext}});
  });
}

void install_skill_routes(FakeAgent& agent, const std::shared_ptr<FakeCatalogoBackend>& b) {
  agent.on(Role::Gateway, "GET", "/v1/skills", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    return Reply::json({{"skills", b->skills}});
  });
  agent.on(Role::Gateway, "GET", "/v1/toolsets", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    // The list itself is the whole body here, with no wrapping member as the skills have.
    return Reply::json(b->toolsets);
  });
  for (const char* action : {"enable", "disable", "install", "load"}) {
    const std::string word = action;
    agent.on(Role::Gateway, "POST", "/v1/skills/*/" + word, [b, word](const RecordedRequest& r) {
      std::lock_guard l(b->mu);
      // Tested before the id is looked up, so a read-only backend gives the same 404 for known and
      // unknown skills. Otherwise an unknown id gives 422.
      if (b->skills_read_only) return Reply::json({{"error", "not found"}}, 404);
      Json* s = find_by(b->skills, "id", r.params.at(0));
      if (!s) return Reply::json({{"detail", "unknown skill"}}, 422);
      // The flags are independent: loading "facturas" sets loaded and leaves installed and enabled
      // false.
      if (word == "enable" || word == "disable") (*s)["enabled"] = word == "enable";
      if (word == "install") (*s)["installed"] = true;
      if (word == "load") (*s)["loaded"] = true;
      return Reply::json({{"skill", *s}});
    });
  }
}

void install_memory_routes(FakeAgent& agent, const std::shared_ptr<FakeCatalogoBackend>& b) {
  for (const char* scope : {"user", "agent"}) {
    const std::string name = scope;
    agent.on(Role::Gateway, "GET", "/v1/memory/" + name, [b, name](const RecordedRequest&) {
      std::lock_guard l(b->mu);
      return Reply::json(memory_doc(*b, name));
    });
    agent.on(Role::Gateway, "POST", "/v1/memory/" + name, [b, name](const RecordedRequest& r) {
      const Json body = r.json();
      if (!body.is_object()) return Reply::json({{"detail", "memory must be an object"}}, 422);
      std::lock_guard l(b->mu);
      // The body replaces the whole document as sent, with no merging. If it has no scope member,
      // later reads have none either.
      b->memory[name] = body;
      return Reply::json({{"saved", true}, {"scope", name}});
    });
  }
  agent.on(Role::Gateway, "GET", "/v1/memory/context-inspector", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    return Reply::json({{"user", memory_doc(*b, "user")}, {"agent", memory_doc(*b, "agent")}, {"tokens", 412}});
  });
  agent.on(Role::Gateway, "GET", "/v1/memory/session-search", [b](const RecordedRequest& r) {
    const std::string q = lower(r.query_param("q").value_or(""));
    std::lock_guard l(b->mu);
    Json hits = Json::array();
    // Searching for "" would match at position 0 of each session, so an empty or absent query
    // skips the loop and returns no results. Title and text are joined with a space before the
    // search, so "ENERO tres" finds s2 across the two.
    if (!q.empty())
      for (const auto& s : b->sessions)
        if (lower(s.value("title", "") + " " + s.value("text", "")).find(q) != std::string::npos) hits.push_back(s);
    return Reply::json({{"query", r.query_param("q").value_or("")}, {"results", hits}});
  });
}

}  // namespace

// Takes no lock: the installer seeds before any route can reach the backend. Only the "user"
// memory is filled, so "agent" starts with the empty document from memory_doc.
void seed_catalogo(FakeCatalogoBackend& b) {
  b.plugins = {
      Json{{"id", "mail"}, {"name", "Mail"}, {"enabled", true}, {"version", "1.4.0"},
           {"description", "Reads and sends mail"}},
      // No version and no description, as older plugins are listed.
      Json{{"id", "calendar"}, {"name", "Calendar"}, {"enabled", false}},
  };
  b.available = {Json{{"id", "weather"}, {"name", "Weather"}, {"version", "0.2.0"}}};
  b.extensions = {
      Json{{"id", "files"}, {"name", "Files"}, {"status", "running"}, {"tools", {"read", "write"}}},
      Json{{"id", "crm"}, {"name", "CRM"}, {"status", "error"}},
  };
  b.hub = {
      Json{{"id", "notion"}, {"name", "Notion"}, {"installed", false}, {"publisher", "community"}},
      Json{{"id", "files"}, {"name", "Files"}, {"installed", true}},
  };
  b.skills = {
      Json{{"id", "resumen"}, {"name", "Resumen"}, {"enabled", true}, {"installed", true}, {"loaded", true}},
      Json{{"id", "facturas"}, {"name", "Facturas"}, {"enabled", false}, {"installed", false}},
  };
  b.toolsets = {
      Json{{"name", "web"}, {"tools", {"search", "fetch"}}, {"enabled", true}},
      Json{{"name", "terminal"}, {"tools", {"run"}}},
  };
  b.memory["user"] = Json{{"scope", "user"}, {"entries", {"Prefiere respuestas breves"}}};
  b.sessions = {
      Json{{"id", "s1"}, {"title", "Cierre del año 2024?"}, {"text", "Balance del año 2024? pendiente"}},
      Json{{"id", "s2"}, {"title", "Facturas de enero"}, {"text", "Tres facturas sin pagar"}},
  };
}

std::shared_ptr<FakeCatalogoBackend> install_catalogo_routes_with_backend(FakeAgent& agent, bool seed) {
  auto b = std::make_shared<FakeCatalogoBackend>();
  if (seed) seed_catalogo(*b);
  install_plugin_routes(agent, b);
  install_extension_routes(agent, b);
  install_skill_routes(agent, b);
  install_memory_routes(agent, b);
  return b;
}

// The returned backend can be dropped because the handlers hold their own references to it.
void install_catalogo_routes(FakeAgent& agent) { install_catalogo_routes_with_backend(agent, true); }

KAV_FAKE_AGENT_ROUTES(catalogo, install_catalogo_routes)

}  // namespace kav::test
