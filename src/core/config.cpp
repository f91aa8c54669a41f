/*
 * Converts the program's configuration records to and from JSON and supplies their defaults.
 * Writing goes through templates that fill either JSON flavour, one helper per nested record.
 * Reading starts each record from its defaults and overwrites the members that are present, so a
 * partial document still gives a complete record; a bad value ends the whole read with
 * ConfigReadError. Writer and reader are tied only by their key strings, and unknown keys are
 * skipped, so a key changed on one side alone loses its value without an error. A separate check
 * walks raw JSON and refuses texts that are too long.
 */
#include "core/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>

#include "base/utf8.hpp"
#include "core/config_args.hpp"
#include "core/dispatcher.hpp"

namespace kav {

// ---- defaults ----------------------------------------------------------------

std::string workspace_username_default() {
  const char* value = std::getenv("OSTREL_WORKSPACE_USERNAME");
  if (value != nullptr) {
    std::string name(value);
    // The value comes from the environment as plain bytes, but the name is later written into
    // JSON, which needs valid UTF-8.
    if (utf8::is_valid(name)) return name;  // else not a name: "admin"
  }
  return "admin";
}

WorkspaceSettings workspace_settings_default() {
  WorkspaceSettings w;
  // The environment is read on each call, so the default name is not fixed at startup; a stored
  // workspace without "username" takes it too.
  w.username = workspace_username_default();
  w.auto_login = false;
  return w;
}

UiSettings ui_settings_default() { return UiSettings{}; }
TtsSettings tts_settings_default() { return TtsSettings{}; }
AvatarWidgetSettings avatar_widget_settings_default() { return AvatarWidgetSettings{}; }

// This is also the starting point of read_app_config, so what is set here is what a document
// lacking that member ends up with.
AppConfig app_config_default() {
  AppConfig c;
  c.gateway = GatewaySettings{};
  c.workspace = workspace_settings_default();
  c.ui = ui_settings_default();
  c.runtime = RuntimeSettings{};
  c.tts = tts_settings_default();
  c.avatar_widget = avatar_widget_settings_default();
  c.selected_profile_id.reset();
  c.known_local_session_ids.clear();
  c.carpetas_de_trabajo.clear();
  return c;
}

// ---- writing -----------------------------------------------------------------
// One generic writer fills either JSON flavour; the flavour decides the key order
// (declaration order for answers, byte order for the stored document).

namespace {

template <typename J>
J optional_text(const std::optional<std::string>& v) {
  // An unset value is written as null, not left out. read_optional_text and read_optional_path
  // turn null back into an unset value, so the round trip keeps the difference between unset and
  // an empty text.
  return v ? J(*v) : J(nullptr);
}

// J cannot be deduced from the arguments, so callers name it; passing the same J down keeps a
// nested record in the flavour, and so in the key order, of its parent.
template <typename J>
J endpoint_config_json(const EndpointConfig& e) {
  J j = J::object();
  j["host"] = e.host;
  j["standard_port"] = e.standard_port;
  j["port"] = e.port;
  return j;
}

template <typename J>
J endpoint_group_json(const EndpointGroup& g) {
  J j = J::object();
  j["id"] = g.id;
  j["name"] = g.name;
  j["dashboard"] = endpoint_config_json<J>(g.dashboard);
  j["gateway"] = endpoint_config_json<J>(g.gateway);
  j["builtin"] = g.builtin;
  return j;
}

template <typename J>
J endpoint_groups_json(const std::vector<EndpointGroup>& groups) {
  J arr = J::array();
  for (const auto& g : groups) arr.push_back(endpoint_group_json<J>(g));
  return arr;
}

template <typename J>
J carpeta_json(const CarpetaDeTrabajo& c) {
  J j = J::object();
  j["id"] = c.id;
  j["ruta"] = c.ruta;
  j["nombre"] = c.nombre;
  return j;
}

template <typename J>
J app_config_json(const AppConfig& c) {
  // Each section is built as its own object and moved into the result at the end. With the flavour
  // that keeps insertion order, the order of these assignments is the order of the output, so a
  // new field belongs at its declared place, with a matching branch in the section's reader.
  J gateway = J::object();
  gateway["groups"] = endpoint_groups_json<J>(c.gateway.groups);
  gateway["active_group_id"] = optional_text<J>(c.gateway.active_group_id);
  gateway["timeout_ms"] = c.gateway.timeout_ms;
  gateway["mock_mode"] = c.gateway.mock_mode;
  gateway["ostrel_home"] = optional_text<J>(c.gateway.ostrel_home);

  J workspace = J::object();
  workspace["username"] = c.workspace.username;
  workspace["auto_login"] = c.workspace.auto_login;

  const UiSettings& u = c.ui;
  J ui = J::object();
  ui["theme"] = u.theme;
  ui["theme_id"] = optional_text<J>(u.theme_id);
  ui["locale"] = u.locale;
  ui["density"] = u.density;
  ui["densidad_elegida"] = u.densidad_elegida;
  ui["default_view"] = u.default_view;
  ui["avatar"] = optional_text<J>(u.avatar);
  ui["accent_color"] = optional_text<J>(u.accent_color);
  ui["onboarding_visto"] = u.onboarding_visto;
  ui["configuracion_inicial_vista"] = u.configuracion_inicial_vista;
  ui["novedades_vistas_hasta"] = u.novedades_vistas_hasta;
  ui["start_with_system_applied"] = u.start_with_system_applied;
  ui["background_logo"] = optional_text<J>(u.background_logo);
  ui["atajo_global"] = u.atajo_global;

  J runtime = J::object();
  runtime["auto_launch"] = c.runtime.auto_launch;
  runtime["ostrel_binary"] = optional_text<J>(c.runtime.ostrel_binary);

  J tts = J::object();
  tts["enabled"] = c.tts.enabled;
  tts["voice"] = c.tts.voice;
  tts["rate"] = c.tts.rate;
  tts["pitch"] = c.tts.pitch;
  tts["auto_play"] = c.tts.auto_play;

  J avatar = J::object();
  avatar["enabled"] = c.avatar_widget.enabled;
  avatar["size"] = c.avatar_widget.size;

  // Starting from an array value makes an empty list come out as [], which the reader's array
  // check accepts; a null would be refused.
  J sessions = J::array();
  for (const auto& id : c.known_local_session_ids) sessions.push_back(id);
  J carpetas = J::array();
  for (const auto& f : c.carpetas_de_trabajo) carpetas.push_back(carpeta_json<J>(f));

  J j = J::object();
  j["gateway"] = std::move(gateway);
  j["workspace"] = std::move(workspace);
  j["ui"] = std::move(ui);
  j["runtime"] = std::move(runtime);
  j["tts"] = std::move(tts);
  j["avatar_widget"] = std::move(avatar);
  j["selected_profile_id"] = optional_text<J>(c.selected_profile_id);
  j["known_local_session_ids"] = std::move(sessions);
  j["carpetas_de_trabajo"] = std::move(carpetas);
  return j;
}

}  // namespace

SortedJson app_config_to_value(const AppConfig& config) { return app_config_json<SortedJson>(config); }
Json app_config_to_json(const AppConfig& config) { return app_config_json<Json>(config); }
std::string write_app_config_json(const AppConfig& config) { return app_config_to_json(config).dump(); }

Json endpoint_group_to_json(const EndpointGroup& group) { return endpoint_group_json<Json>(group); }
std::string write_endpoint_group_json(const EndpointGroup& group) { return endpoint_group_to_json(group).dump(); }
// Has the same two members as the start of the "gateway" section, but stands alone and is written
// only in the flavour used for answers.
Json endpoint_groups_state_to_json(const EndpointGroupsState& state) {
  Json j = Json::object();
  j["groups"] = endpoint_groups_json<Json>(state.groups);
  j["active_group_id"] = optional_text<Json>(state.active_group_id);
  return j;
}
Json carpeta_to_json(const CarpetaDeTrabajo& carpeta) { return carpeta_json<Json>(carpeta); }

// ---- reading -----------------------------------------------------------------
// Every record is read from an object; members are visited in ascending key order
// (the first bad member is the one reported), unknown members are skipped, missing
// members keep the record's default unless the record requires them.

namespace {

// The noreturn mark lets value-returning functions such as read_primitive end in a call to fail
// without a return after it.
[[noreturn]] void fail(const std::string& text) { throw ConfigReadError(text); }

void expect_object(const Json& v, const char* record) {
  if (!v.is_object()) fail(fmt::format("invalid type: {}, expected {}", describe_json_value(v), record));
}

// Visits the members of `v` in ascending byte order of their keys.
void for_each_member(const Json& v, const std::function<void(const std::string&, const Json&)>& visit) {
  // Pointers avoid copying the keys; they stay valid because v is not changed during the visit.
  std::vector<const std::string*> keys;
  keys.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
  // Sorting makes the reported error independent of the order in the document: if both
  // "timeout_ms" and "groups" are bad, "groups" is reported, wherever it stands. It also gives
  // both JSON flavours the same result.
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const auto* key : keys) visit(*key, v.at(*key));
}

// The primitive readers share the dispatcher's wording of a bad value.
template <typename T>
T read_primitive(const Json& v) {
  // ArgReader throws ArgError, but callers here expect ConfigReadError. When the record is itself
  // a command argument, ConfigArgReader turns the error back into ArgError with the same text.
  try {
    return ArgReader<T>::read(v);
  } catch (const ArgError& e) {
    fail(e.what());
  }
}

std::string read_text(const Json& v) { return read_primitive<std::string>(v); }
bool read_flag(const Json& v) { return read_primitive<bool>(v); }

std::optional<std::string> read_optional_text(const Json& v) {
  // Null is handled before the text reader sees it, so null and a missing member both give an
  // unset value, while another wrong type is still an error.
  if (v.is_null()) return std::nullopt;
  return read_text(v);
}

std::optional<std::string> read_optional_path(const Json& v) {
  if (v.is_null()) return std::nullopt;
  // Does its own type check instead of calling read_text, so that the message says "expected path
  // string".
  if (!v.is_string()) fail(fmt::format("invalid type: {}, expected path string", describe_json_value(v)));
  return v.get<std::string>();
}

void expect_array(const Json& v) {
  if (!v.is_array()) fail(fmt::format("invalid type: {}, expected a sequence", describe_json_value(v)));
}

std::vector<std::string> read_texts(const Json& v) {
  expect_array(v);
  std::vector<std::string> out;
  out.reserve(v.size());
  // One bad element fails the whole list; nothing is skipped or partly returned.
  for (const auto& e : v) out.push_back(read_text(e));
  return out;
}

EndpointConfig read_endpoint_config(const Json& v) {
  expect_object(v, "struct EndpointConfig");
  EndpointConfig out;  // a server record on its own defaults to port 9119
  // The members that are absent keep what the declaration above gave them, so an empty object is a
  // valid record.
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "host") out.host = read_text(m);
    else if (k == "standard_port") out.standard_port = read_flag(m);
    else if (k == "port") out.port = read_primitive<std::uint16_t>(m);
  });
  return out;
}

CarpetaDeTrabajo read_carpeta_record(const Json& v) {
  expect_object(v, "struct CarpetaDeTrabajo");
  CarpetaDeTrabajo out;
  // The flags record presence, not content: a member holding an empty text counts as given.
  bool has_id = false, has_ruta = false, has_nombre = false;
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "id") {
      out.id = read_text(m);
      has_id = true;
    } else if (k == "ruta") {
      out.ruta = read_text(m);
      has_ruta = true;
    } else if (k == "nombre") {
      out.nombre = read_text(m);
      has_nombre = true;
    }
  });
  // These checks run after the visit, so a member of the wrong type is reported before a missing
  // one. They follow declaration order, not key order: {"id": "a"} reports `ruta`, although
  // "nombre" sorts first.
  if (!has_id) fail("missing field `id`");
  if (!has_ruta) fail("missing field `ruta`");
  if (!has_nombre) fail("missing field `nombre`");
  return out;
}

GatewaySettings read_gateway_settings(const Json& v) {
  expect_object(v, "struct GatewaySettings");
  GatewaySettings out;
  for_each_member(v, [&](const std::string& k, const Json& m) {
    // The groups reader is public and defined further down; the header's declaration makes it
    // usable here.
    if (k == "groups") out.groups = read_endpoint_groups(m);
    else if (k == "active_group_id") out.active_group_id = read_optional_text(m);
    else if (k == "timeout_ms") out.timeout_ms = read_primitive<std::uint64_t>(m);
    else if (k == "mock_mode") out.mock_mode = read_flag(m);
    else if (k == "ostrel_home") out.ostrel_home = read_optional_path(m);
  });
  return out;
}

WorkspaceSettings read_workspace_settings(const Json& v) {
  expect_object(v, "struct WorkspaceSettings");
  // Starts from the function and not from a plain WorkspaceSettings, so that a missing name goes
  // through the environment lookup.
  WorkspaceSettings out = workspace_settings_default();
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "username") out.username = read_text(m);
    else if (k == "auto_login") out.auto_login = read_flag(m);
  });
  return out;
}

UiSettings read_ui_settings(const Json& v) {
  expect_object(v, "struct UiSettings");
  UiSettings out = ui_settings_default();
  // "theme" takes a text while "theme_id" also takes null; the choice of reader in each branch has
  // to agree with whether the field is optional, or the written null would not be read back the
  // same way.
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "theme") out.theme = read_text(m);
    else if (k == "theme_id") out.theme_id = read_optional_text(m);
    else if (k == "locale") out.locale = read_text(m);
    else if (k == "density") out.density = read_text(m);
    else if (k == "densidad_elegida") out.densidad_elegida = read_flag(m);
    else if (k == "default_view") out.default_view = read_text(m);
    else if (k == "avatar") out.avatar = read_optional_text(m);
    else if (k == "accent_color") out.accent_color = read_optional_text(m);
    else if (k == "onboarding_visto") out.onboarding_visto = read_flag(m);
    else if (k == "configuracion_inicial_vista") out.configuracion_inicial_vista = read_flag(m);
    else if (k == "novedades_vistas_hasta") out.novedades_vistas_hasta = read_text(m);
    else if (k == "start_with_system_applied") out.start_with_system_applied = read_flag(m);
    else if (k == "background_logo") out.background_logo = read_optional_text(m);
    else if (k == "atajo_global") out.atajo_global = read_text(m);
  });
  return out;
}

RuntimeSettings read_runtime_settings(const Json& v) {
  expect_object(v, "struct RuntimeSettings");
  RuntimeSettings out;
  for_each_member(v, [&](const std::string& k, const Json& m) {
    // The flag has no null form, whereas a null binary path means that none is set.
    if (k == "auto_launch") out.auto_launch = read_flag(m);
    else if (k == "ostrel_binary") out.ostrel_binary = read_optional_path(m);
  });
  return out;
}

TtsSettings read_tts_settings(const Json& v) {
  expect_object(v, "struct TtsSettings");
  TtsSettings out = tts_settings_default();
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "enabled") out.enabled = read_flag(m);
    else if (k == "voice") out.voice = read_text(m);
    else if (k == "rate") out.rate = read_text(m);
    else if (k == "pitch") out.pitch = read_text(m);
    else if (k == "auto_play") out.auto_play = read_flag(m);
  });
  return out;
}

AvatarWidgetSettings read_avatar_widget_settings(const Json& v) {
  expect_object(v, "struct AvatarWidgetSettings");
  AvatarWidgetSettings out = avatar_widget_settings_default();
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "enabled") out.enabled = read_flag(m);
    else if (k == "size") out.size = read_text(m);
  });
  return out;
}

AppConfig read_app_config(const Json& v) {
  expect_object(v, "struct AppConfig");
  // Sections missing from the document keep these defaults. A section that is present is replaced
  // whole by its reader, which starts from that section's own defaults: {"tts": {"enabled": true}}
  // changes one flag and leaves voice, rate and pitch at their default values.
  AppConfig out = app_config_default();
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "gateway") {
      out.gateway = read_gateway_settings(m);
    } else if (k == "workspace") {
      out.workspace = read_workspace_settings(m);
    } else if (k == "ui") {
      out.ui = read_ui_settings(m);
    } else if (k == "runtime") {
      out.runtime = read_runtime_settings(m);
    } else if (k == "tts") {
      out.tts = read_tts_settings(m);
    } else if (k == "avatar_widget") {
      out.avatar_widget = read_avatar_widget_settings(m);
    } else if (k == "selected_profile_id") {
      out.selected_profile_id = read_optional_text(m);
    } else if (k == "known_local_session_ids") {
      out.known_local_session_ids = read_texts(m);
    } else if (k == "carpetas_de_trabajo") {
      expect_array(m);
      // The array replaces the list and is not added to it. Order and duplicates are kept as they
      // come, since ids are not compared.
      out.carpetas_de_trabajo.clear();
      for (const auto& e : m) out.carpetas_de_trabajo.push_back(read_carpeta_record(e));
    }
  });
  return out;
}

}  // namespace

AppConfig app_config_from_value(const Json& value) { return read_app_config(value); }
// The conversion copies the document into the flavour the readers take. Its key order does not
// affect the result, because members are sorted before each visit.
AppConfig app_config_from_value(const SortedJson& value) { return read_app_config(Json(value)); }

EndpointGroup read_endpoint_group(const Json& v) {
  expect_object(v, "struct EndpointGroup");
  EndpointGroup out;  // dashboard 9119, gateway 8642 when the whole member is missing
  // A given "dashboard" or "gateway" replaces the whole server record, not just the members it
  // names. So {"gateway": {"host": "h"}} takes its port from the defaults of EndpointConfig and
  // not from those the group holds for its gateway.
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "id") out.id = read_text(m);
    else if (k == "name") out.name = read_text(m);
    else if (k == "dashboard") out.dashboard = read_endpoint_config(m);
    else if (k == "gateway") out.gateway = read_endpoint_config(m);
    else if (k == "builtin") out.builtin = read_flag(m);
  });
  return out;
}

std::vector<EndpointGroup> read_endpoint_groups(const Json& v) {
  expect_array(v);
  std::vector<EndpointGroup> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_endpoint_group(e));
  return out;
}

EndpointGroupsState read_endpoint_groups_state(const Json& v) {
  expect_object(v, "struct EndpointGroupsState");
  EndpointGroupsState out;
  // Tells a missing "groups" from an empty one: {"groups": []} is accepted with no groups, {} is
  // refused. In the "gateway" section of the full configuration the same member may be absent.
  bool has_groups = false;
  for_each_member(v, [&](const std::string& k, const Json& m) {
    if (k == "groups") {
      out.groups = read_endpoint_groups(m);
      has_groups = true;
    } else if (k == "active_group_id") {
      out.active_group_id = read_optional_text(m);
    }
  });
  if (!has_groups) fail("missing field `groups`");
  return out;
}

CarpetaDeTrabajo read_carpeta(const Json& value) { return read_carpeta_record(value); }

// Walks the record with a list of values still to visit, building a readable path for each, and
// throws ArgError at the first text over its limit. Values are taken from the back, so of several
// long texts in one object the last member's is reported. Numbers, flags and nulls are passed
// over.
void check_config_text_lengths(const Json& record) {
  // Iterative: the record comes from the page.
  struct Item {
    // Points into the caller's record, which is not changed and outlives the walk.
    const Json* value;
    std::string path;
  };
  std::vector<Item> todo{{&record, ""}};
  while (!todo.empty()) {
    // The item is moved out before pop_back destroys it; it must be a local, because the push_back
    // calls below can reallocate the list while its path is still in use.
    Item item = std::move(todo.back());
    todo.pop_back();
    const Json& v = *item.value;
    if (v.is_string()) {
      // Takes the part after the last dot: "ui.avatar" gives "avatar". Without a dot rfind returns
      // npos, and npos + 1 wraps to 0, so the whole path is used. Array elements keep their index,
      // so "avatar[0]" does not get the picture limit.
      auto last = item.path.substr(item.path.rfind('.') + 1);
      const bool picture = last == "avatar" || last == "background_logo";
      const std::size_t limit = picture ? kMaxConfigPictureBytes : kMaxConfigTextBytes;
      // The size counts UTF-8 bytes, not characters: "ñ" counts as two. A text of exactly the
      // limit passes.
      const std::size_t size = v.get_ref<const std::string&>().size();
      if (size > limit)
        throw ArgError(fmt::format("text `{}` is too long ({} bytes; at most {})",
                                   item.path.empty() ? "." : item.path, size, limit));
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        // Only the path is shortened, to keep the error text small; the value is reached through
        // the iterator. A key of 70 bytes appears as its first 64 and an ellipsis.
        std::string key = it.key().size() > 64 ? it.key().substr(0, 64) + "\u2026" : it.key();
        todo.push_back({&it.value(), item.path.empty() ? key : item.path + "." + key});
      }
    } else if (v.is_array()) {
      // The path grows by index here and by name above, giving for example
      // "carpetas_de_trabajo[2].ruta".
      for (std::size_t i = 0; i < v.size(); ++i) todo.push_back({&v[i], fmt::format("{}[{}]", item.path, i)});
    }
  }
}

}  // namespace kav
