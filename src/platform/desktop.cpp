/*
 * Stands in where no desktop is present: each call throws std::runtime_error at once, ignoring its
 * arguments, so callers get an error instead of a silent success.
 */
#include "platform/desktop.hpp"

#include <stdexcept>

namespace kav {

void NullOpener::open_url(const std::string&) { throw std::runtime_error("no desktop opener available"); }
void NullOpener::open_path(const std::string&) { throw std::runtime_error("no desktop opener available"); }
std::optional<std::string> NullFolderPicker::pick_folder(std::stop_token) {
  throw std::runtime_error("no desktop folder picker available");
}
void NullOpener::reveal_path(const std::string&) { throw std::runtime_error("no desktop opener available"); }

}  // namespace kav
