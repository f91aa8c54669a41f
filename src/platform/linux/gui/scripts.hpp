#pragma once
// The bridge's page scripts, compiled in from the .js files beside this one.
namespace kav::gtk {
const char* bridge_page_script();
const char* bridge_isolated_script();
}  // namespace kav::gtk
