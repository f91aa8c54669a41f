#pragma once
#include <string>
#include <vector>

namespace kav::test {

// This process's environment with "NAME=value" overrides applied: a child must see the
// override, not an outer value of the same name that happens to come first.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

}  // namespace kav::test
