/*
 * Reduces what was found out about the machine to one paint choice and its reason; the rules run
 * in order and the first match decides.
 */
#include "platform/render_mode.hpp"

#include <algorithm>
#include <cctype>

namespace kav {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
  // which is undefined.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

RenderMode choose_render_mode(const RenderFacts& facts) {
  if (facts.forced == std::optional<std::string>("always")) return {true, "KAV_HARDWARE_ACCELERATION=always"};
  if (facts.forced == std::optional<std::string>("never")) return {false, "KAV_HARDWARE_ACCELERATION=never"};
  // A forced value other than the two above, such as "Always", falls through to detection.
  if (facts.software_forced_by_gl_env) return {false, "LIBGL_ALWAYS_SOFTWARE"};
  if (!facts.render_node) return {false, "no GPU render node"};
  if (!facts.gl_renderer) return {false, "GL renderer unreadable"};
  if (is_software_renderer(*facts.gl_renderer)) return {false, "software GL: " + *facts.gl_renderer};
  return {true, "GPU: " + *facts.gl_renderer};
}

}  // namespace kav
