#pragma once
// Lets commands read configuration records as arguments: `inv.arg<AppConfig>("config")`.
// A reading failure reaches the page inside the dispatcher's invalid-argument text.
#include "core/config.hpp"
#include "core/dispatcher.hpp"

namespace kav {

// The longest text a configuration record from the page may carry: the file is read
// whole at every start and written at every change. Pictures the page keeps there
// ("avatar", "background_logo") may be data URLs and get more room.
inline constexpr std::size_t kMaxConfigTextBytes = 4096;
inline constexpr std::size_t kMaxConfigPictureBytes = 2u << 20;

// Throws ArgError naming the first text member past its limit.
void check_config_text_lengths(const Json& record);

template <typename T, T (*Read)(const Json&)>
struct ConfigArgReader {
  static T read(const Json& v) {
    check_config_text_lengths(v);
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
