#pragma once
// How the web views paint: with the GPU (WebKit's hardware acceleration) or on the CPU.
// On a software GL renderer (Mesa's llvmpipe, softpipe, swrast) acceleration only moves
// the CPU's work into an emulated GPU: the first paint came about a second later and the
// web process held 80-165 MiB more than painting without it. With a real GPU it stays on.
#include <optional>
#include <string>
#include <string_view>

namespace kav {

struct RenderMode {
  bool hardware = false;
  std::string reason;  // for the log: what decided it
};

struct RenderFacts {
  std::optional<std::string> forced;        // KAV_HARDWARE_ACCELERATION: "always" or "never"
  bool software_forced_by_gl_env = false;   // LIBGL_ALWAYS_SOFTWARE set to a true value
  bool render_node = false;                 // a DRM render node exists (/dev/dri/renderD*)
  std::optional<std::string> gl_renderer;   // the GL renderer string, when it could be read
};

// The renderer string names a CPU rasteriser.
bool is_software_renderer(std::string_view renderer);
// The choice from what was found; an unreadable renderer counts as software (WebKit could
// not accelerate with it either).
RenderMode choose_render_mode(const RenderFacts& facts);

}  // namespace kav
