// What the machine paints with, read the way WebKit will meet it: an EGL context on the
// surfaceless platform, and its GL renderer string. libEGL is loaded at run time (WebKit
// already depends on it), so the program needs no GL headers or link of its own.
#include <dlfcn.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host.hpp"
#include "platform/render_mode.hpp"

namespace kav::gtk {

namespace {

using EGLDisplay = void*;
using EGLContext = void*;
using EGLint = std::int32_t;
using EGLBoolean = unsigned int;
using EGLenum = unsigned int;

constexpr EGLenum kPlatformSurfacelessMesa = 0x31DD;
constexpr EGLenum kOpenGlEsApi = 0x30A0;
constexpr EGLint kContextClientVersion = 0x3098;
constexpr EGLint kNone = 0x3038;
constexpr unsigned int kGlRenderer = 0x1F01;

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

std::optional<std::string> read_gl_renderer() {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (egl == nullptr) return std::nullopt;
  auto get_proc = reinterpret_cast<void* (*)(const char*)>(dlsym(egl, "eglGetProcAddress"));
  auto get_platform_display =
      get_proc ? reinterpret_cast<EGLDisplay (*)(EGLenum, void*, const EGLint*)>(get_proc("eglGetPlatformDisplayEXT"))
               : nullptr;
  auto initialize = reinterpret_cast<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>(dlsym(egl, "eglInitialize"));
  auto terminate = reinterpret_cast<EGLBoolean (*)(EGLDisplay)>(dlsym(egl, "eglTerminate"));
  auto bind_api = reinterpret_cast<EGLBoolean (*)(EGLenum)>(dlsym(egl, "eglBindAPI"));
  auto create_context =
      reinterpret_cast<EGLContext (*)(EGLDisplay, void*, EGLContext, const EGLint*)>(dlsym(egl, "eglCreateContext"));
  auto destroy_context = reinterpret_cast<EGLBoolean (*)(EGLDisplay, EGLContext)>(dlsym(egl, "eglDestroyContext"));
  auto make_current = reinterpret_cast<EGLBoolean (*)(EGLDisplay, void*, void*, EGLContext)>(dlsym(egl, "eglMakeCurrent"));
  std::optional<std::string> renderer;
  if (get_platform_display && initialize && terminate && bind_api && create_context && destroy_context && make_current) {
    EGLDisplay display = get_platform_display(kPlatformSurfacelessMesa, nullptr, nullptr);
    EGLint major = 0, minor = 0;
    if (display != nullptr && initialize(display, &major, &minor)) {
      const EGLint attributes[] = {kContextClientVersion, 2, kNone};
      EGLContext context = bind_api(kOpenGlEsApi) ? create_context(display, nullptr, nullptr, attributes) : nullptr;
      if (context != nullptr && make_current(display, nullptr, nullptr, context)) {
        auto get_string = reinterpret_cast<const unsigned char* (*)(unsigned int)>(get_proc("glGetString"));
        if (const unsigned char* text = get_string ? get_string(kGlRenderer) : nullptr)
          renderer = std::string(reinterpret_cast<const char*>(text));
        make_current(display, nullptr, nullptr, nullptr);
      }
      if (context != nullptr) destroy_context(display, context);
      terminate(display);
    }
  }
  // libEGL stays loaded: WebKit uses it anyway, and unloading GL drivers is not safe.
  return renderer;
}

bool truthy(const char* value) {
  return value != nullptr && *value != '\0' && std::string(value) != "0" && std::string(value) != "false";
}

}  // namespace

RenderMode detect_render_mode() {
  RenderFacts facts;
  if (const char* forced = g_getenv("KAV_HARDWARE_ACCELERATION")) facts.forced = std::string(forced);
  facts.software_forced_by_gl_env = truthy(g_getenv("LIBGL_ALWAYS_SOFTWARE"));
  facts.render_node = has_render_node();
  // The probe costs a GL context; without a render node Mesa can only rasterise on the CPU.
  if (facts.render_node && !facts.forced && !facts.software_forced_by_gl_env) facts.gl_renderer = read_gl_renderer();
  return choose_render_mode(facts);
}

}  // namespace kav::gtk
