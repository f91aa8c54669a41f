#pragma once
// The bridge's page scripts, compiled in from the .js files beside this one.
#include <string>

namespace kav::gtk {
const char* bridge_page_script();
// The page world's bridge with the start values (a JSON text, or empty for none) in it, as
// a string literal the script parses itself, and whether the web view composites the page.
std::string bridge_page_script_with(const std::string& start_values, bool composited = true);
const char* bridge_isolated_script();
}  // namespace kav::gtk
