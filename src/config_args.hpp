#pragma once
// Lets commands read configuration records as arguments: `inv.arg<AppConfig>("config")`.
// A reading failure reaches the page inside the dispatcher's invalid-argument text.
#include "config.hpp"
#include "dispatcher.hpp"

namespace kav {

template <typename T, T (*Read)(const Json&)>
struct ConfigArgReader {
  static T read(const Json& v) {
    try {
      return Read(v);
    } catch (const ConfigReadError& e) {
      throw ArgError(e.what());
    }
  }
};

inline AppConfig read_app_config_arg(const Json& v) { return app_config_from_value(v); }

template <>
struct ArgReader<AppConfig> : ConfigArgReader<AppConfig, read_app_config_arg> {};
template <>
struct ArgReader<EndpointGroup> : ConfigArgReader<EndpointGroup, read_endpoint_group> {};
template <>
struct ArgReader<EndpointGroupsState> : ConfigArgReader<EndpointGroupsState, read_endpoint_groups_state> {};
template <>
struct ArgReader<CarpetaDeTrabajo> : ConfigArgReader<CarpetaDeTrabajo, read_carpeta> {};

}  // namespace kav
