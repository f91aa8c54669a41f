// Window state: each window's size, position, maximised, visible, decorated and
// fullscreen state, kept in ".window-state.json" in the data folder, restored when the
// window is built and recorded as it changes.
#include "host/window_state.hpp"

#include <glib.h>

#include <fstream>
#include <sstream>

#include "base/logging.hpp"
#include "platform/files.hpp"

namespace kav::gtk {

namespace {
constexpr const char* kFile = ".window-state.json";
}

WindowStateStore::WindowStateStore(std::filesystem::path data_dir) : file_(std::move(data_dir) / kFile) {
  std::ifstream in(file_);
  if (!in) return;
  std::ostringstream s;
  s << in.rdbuf();
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // states_ stays the empty object.
  Json doc = Json::parse(s.str(), nullptr, false);
  if (doc.is_object()) states_ = doc;
}

WindowStateStore::~WindowStateStore() {
  // The timeout holds a bare pointer to this store, so it must not outlive it. Nothing is written
  // here; changes still waiting need a save_now() beforehand.
  if (pending_ != 0) g_source_remove(pending_);
}

std::optional<Json> WindowStateStore::saved(const std::string& label) const {
  auto it = states_.find(label);
  if (it == states_.end() || !it->is_object()) return std::nullopt;
  return *it;
}

void WindowStateStore::restore(const std::string& label, GtkWindow* window, bool& visible) const {
  auto s = saved(label);
  if (!s) return;
  const int width = s->value("width", 0), height = s->value("height", 0);
  // Size and place go in before maximising, so they are what the window returns to: a record of
  // 800x600 with maximized true resizes first, then maximises. A missing or zero dimension skips
  // the resize.
  if (width > 0 && height > 0) gtk_window_resize(window, width, height);
  if (s->contains("x") && s->contains("y")) gtk_window_move(window, s->value("x", 0), s->value("y", 0));
  if (s->value("maximized", false)) gtk_window_maximize(window);
  if (s->value("fullscreen", false)) gtk_window_fullscreen(window);
  if (s->contains("decorated")) gtk_window_set_decorated(window, s->value("decorated", true));
  if (s->contains("visible")) visible = s->value("visible", true);
}

void WindowStateStore::record(const std::string& label, GtkWindow* window) {
  // A new label yields null here, made an object below; an existing entry keeps its old geometry
  // when this call does not refresh it.
  Json& s = states_[label];
  if (!s.is_object()) s = Json::object();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealised window has no GdkWindow yet and counts as neither maximised nor fullscreen.
  const GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  const bool maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // A maximised or fullscreen window keeps the normal size and place it will return to.
  if (!maximized && !fullscreen && gtk_widget_get_visible(GTK_WIDGET(window))) {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    s["x"] = x;
    s["y"] = y;
    s["width"] = w;
    s["height"] = h;
  }
  s["maximized"] = maximized;
  s["fullscreen"] = fullscreen;
  s["visible"] = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
  s["decorated"] = gtk_window_get_decorated(window) != FALSE;
  schedule_save();
}

void WindowStateStore::schedule_save() {
  // A running timer is not restarted: changes at 0, 100 and 300 ms share the write at about 400
  // ms, which dumps states_ as it stands then.
  if (pending_ != 0) return;
  // Moving or resizing sends many events; one write after they settle.
  pending_ = g_timeout_add(
      400,
      [](gpointer self) -> gboolean {
        auto* store = static_cast<WindowStateStore*>(self);
        // Cleared first, so that save_now() does not remove the source being dispatched; the
        // return value ends it.
        store->pending_ = 0;
        store->save_now();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WindowStateStore::save_now() {
  // A direct call covers whatever the timer was waiting to write, so the timer is cancelled.
  if (pending_ != 0) {
    g_source_remove(pending_);
    pending_ = 0;
  }
  const std::string text = states_.dump(2);
  GError* err = nullptr;
  platform::make_private_folder(file_.parent_path());
  if (!g_file_set_contents_full(file_.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err)) {
    logger("ostrel_desktop_lib")->warn("no se pudo guardar el estado de las ventanas: {}", err->message);
    // Tested before g_clear_error frees the error and sets err to null.
    const bool no_room = g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOSPC);
    g_clear_error(&err);
    if (no_room && on_disk_full_) on_disk_full_();
  }
}

}  // namespace kav::gtk
