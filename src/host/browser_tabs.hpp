#pragma once
// Browser tabs on WebKitGTK: child web views of the main window, in a GtkFixed laid over
// its page, sharing one persistent profile of their own in the data folder.
#include <memory>
#include <string>

#include "host/host.hpp"
#include "platform/tabs.hpp"

namespace kav::gtk {

std::shared_ptr<TabHost> make_tab_host(Host& host);

// For the automation socket (tests): the tab's web view, or nullptr; and where it is,
// in the main window's layout pixels: {x, y, w, h, visible, scale}, null when no such tab.
WebKitWebView* tab_view(Host& host, const std::string& label);
Json tab_geometry(Host& host, const std::string& label);

}  // namespace kav::gtk
