#pragma once
#include <memory>

#include "shared_config.hpp"

namespace kav {

struct SidecarSlot;  // the agent runtime child process the program started

struct RuntimeState {
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<SidecarSlot> sidecar;
};

}  // namespace kav
