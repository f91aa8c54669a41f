/*
 * Plain value records that AppConfig gathers into one tree, with functions that turn the tree into
 * JSON and back. The sorted form is what the store merges and saves, while the ordered Json form
 * is also the type that commands receive their records in. Member initialisers give each record
 * its starting values, and an empty optional marks a value that has not been set.
 */
#pragma once
// The persisted configuration: records, defaults, and both JSON forms.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace kav {

struct EndpointConfig {
  std::string host;
  bool standard_port = false;
  std::uint16_t port = 9119;
};

struct EndpointGroup {
  // Has to be unique within a list: the store's merge pairs records by id, and a single duplicate
  // makes it treat the whole list as one value.
  std::string id;
  std::string name;
  EndpointConfig dashboard{"", false, 9119};
  // A plain EndpointConfig starts with port 9119, so the gateway's 8642 has to be spelled out
  // here.
  EndpointConfig gateway{"", false, 8642};
  bool builtin = false;
};

struct EndpointGroupsState {
  std::vector<EndpointGroup> groups;
  // The type does not tie this to an entry of groups, so code that looks it up has to handle no
  // match.
  std::optional<std::string> active_group_id;
};

struct GatewaySettings {
  std::vector<EndpointGroup> groups;
  std::optional<std::string> active_group_id;
  std::uint64_t timeout_ms = 30000;
  bool mock_mode = false;
  std::optional<std::string> ostrel_home;  // a path
};

struct WorkspaceSettings {
  std::string username;  // see workspace_username_default()
  bool auto_login = false;
};

struct UiSettings {
  std::string theme = "dark";
  std::optional<std::string> theme_id;
  std::string locale = "es";
  std::string density = "compact";
  // While this is false, load_app_config puts density back to "compact", so a stored density
  // survives a restart only once this is true.
  bool densidad_elegida = false;
  std::string default_view = "/chat";
  std::optional<std::string> avatar;
  std::optional<std::string> accent_color;
  bool onboarding_visto = false;
  bool configuracion_inicial_vista = false;
  std::string novedades_vistas_hasta;
  bool start_with_system_applied = false;
  std::optional<std::string> background_logo;
  std::string atajo_global = "CommandOrControl+Shift+Space";
};

struct RuntimeSettings {
  bool auto_launch = true;
  std::optional<std::string> ostrel_binary;  // a path
};

struct TtsSettings {
  bool enabled = true;
  std::string voice = "es-ES-AlvaroNeural";
  std::string rate = "+0%";
  std::string pitch = "+0Hz";
  bool auto_play = false;
};

struct AvatarWidgetSettings {
  bool enabled = false;
  std::string size = "normal";
};

struct CarpetaDeTrabajo {
  std::string id;
  std::string ruta;
  std::string nombre;
};

struct AppConfig {
  GatewaySettings gateway;
  WorkspaceSettings workspace;
  UiSettings ui;
  RuntimeSettings runtime;
  TtsSettings tts;
  AvatarWidgetSettings avatar_widget;
  std::optional<std::string> selected_profile_id;
  std::vector<std::string> known_local_session_ids;
  std::vector<CarpetaDeTrabajo> carpetas_de_trabajo;
};

// A reading failure; what() is the reader's exact text ("invalid type: …, expected struct AppConfig").
struct ConfigReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string workspace_username_default();
WorkspaceSettings workspace_settings_default();
UiSettings ui_settings_default();
TtsSettings tts_settings_default();
AvatarWidgetSettings avatar_widget_settings_default();
AppConfig app_config_default();

// Stored form: a generic value whose objects list keys in byte order.
SortedJson app_config_to_value(const AppConfig& config);
// Answer form: records in declaration order.
Json app_config_to_json(const AppConfig& config);
std::string write_app_config_json(const AppConfig& config);
// Throws ConfigReadError.
AppConfig app_config_from_value(const Json& value);
AppConfig app_config_from_value(const SortedJson& value);

// This reader and those for AppConfig, EndpointGroupsState and CarpetaDeTrabajo feed
// ConfigArgReader, which needs a function taking one const Json& and turns only ConfigReadError
// into an argument error.
EndpointGroup read_endpoint_group(const Json& value);
std::vector<EndpointGroup> read_endpoint_groups(const Json& value);
EndpointGroupsState read_endpoint_groups_state(const Json& value);
Json endpoint_group_to_json(const EndpointGroup& group);
std::string write_endpoint_group_json(const EndpointGroup& group);
Json endpoint_groups_state_to_json(const EndpointGroupsState& state);
Json carpeta_to_json(const CarpetaDeTrabajo& carpeta);
CarpetaDeTrabajo read_carpeta(const Json& value);

}  // namespace kav
