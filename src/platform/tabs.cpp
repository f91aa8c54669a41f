/*
 * Throws the one error shared by NullTabHost's unsupported tab operations.
 */
#include "platform/tabs.hpp"

#include <stdexcept>

namespace kav {
void NullTabHost::fail() { throw std::runtime_error("no desktop: browser tabs are not available"); }
}  // namespace kav
