#pragma once
#include <string>

#include "platform/desktop.hpp"
#include "core/state.hpp"

namespace kav {

inline constexpr const char* kDefaultAtajo = "CommandOrControl+Shift+Space";

// Parses "CommandOrControl+Shift+Space"-style text; throws std::runtime_error with a
// description of what is wrong.
Accelerator parse_accelerator(const std::string& text);

// Removes the program's shortcut, then registers `text` unless it is blank. Throws
// CommandError invalid_config "atajo no disponible: …".
void registrar_atajo_global(const Services& services, const std::string& text);

}  // namespace kav
