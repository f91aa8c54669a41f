#pragma once
// The application context: what the program is built with (identity, the main window,
// the security policy of its pages, which facility calls each window may make, the
// default window icon and the embedded web application).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <set>
#include <string>

#include "core/web_assets.hpp"

namespace kav::gtk {

struct WindowSpec {
  std::string label;
  std::string page;  // relative to the interface origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focused = true;
  // Whether the visibility recorded at the last quit decides over `visible`. A window that
  // is only ever built because the user asked to see it (the floating avatar) must not come
  // up hidden because it was hidden when the program last ended.
  bool restore_visibility = true;
  // Shown only once its page says its screen is in place (or after a bounded wait): a window
  // shown before that is an empty frame, and a click on it is lost. It waits for the page's
  // word, not for a painted frame: a web view whose window is not shown paints none.
  bool show_once_ready = false;
  // Where a window with no recorded place goes: its top left corner this far from the work
  // area's bottom right corner (0: the window manager places it), so that the window can grow
  // to that size there.
  int corner_room = 0;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  WindowSpec main_window;
  std::string content_security_policy;
  // Facility calls ("dialog:open", …) granted per window label.
  std::map<std::string, std::set<std::string>> grants;
  GdkPixbuf* default_icon = nullptr;  // owned; null when the logo could not be read
  const assets::Table* assets = nullptr;
};

// Builds the context around the asset table (called once, on the 8 MiB context thread).
AppContext contexto_de_la_aplicacion(const assets::Table& table);

WindowSpec avatar_widget_window_spec();

// The policy sent with every HTML page but the agent documents' page.
std::string content_security_policy();

// The page an agent's HTML document is written into, inside a sandboxed frame of the page.
inline constexpr std::string_view kAgentDocumentPath = "/agent-document.html";

// Its policy, the same as the document's own (the web side's buildDocument.ts) and sandboxed
// even where no frame sandboxes it: it takes no nonce, so no script of the page's reaches it.
std::string agent_document_policy();

}  // namespace kav::gtk
