#pragma once
// What the program keeps about the local agent runtime between calls: the shared
// configuration and the slot of the sidecar child it may have started. Data only; the
// runtime module (commands/runtime/local_runtime.hpp) probes, starts and stops through it.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/shared_config.hpp"

namespace kav {

class ChildProcess;  // a started child process (commands/runtime/local_runtime.cpp)

// The agent runtime child process the program started. Holds at most one child. A child
// that exits by itself stays in the slot (its end is logged once) until `stop_sidecar`:
// the slot then still reports a child, and no second runtime is started beside it.
struct SidecarSlot {
  SidecarSlot() = default;
  ~SidecarSlot() = default;
  SidecarSlot(const SidecarSlot&) = delete;
  SidecarSlot& operator=(const SidecarSlot&) = delete;

  std::mutex mu;
  std::condition_variable changed;  // a launch under way has ended
  std::shared_ptr<ChildProcess> child;
  bool launching = false;   // a start is between its check and its store
  bool end_logged = false;  // the child's end has been logged
};

// OSTREL_HOME of a sidecar when no home is configured.
inline constexpr const char* kDefaultSidecarHome = "~/.ostrel";

struct RuntimeState {
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<SidecarSlot> sidecar = std::make_shared<SidecarSlot>();
};

}  // namespace kav
