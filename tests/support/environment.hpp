#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kav::test {

// This process's environment with "NAME=value" overrides applied: a child must see the
// override, not an outer value of the same name that happens to come first.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// Sets (or, with nullopt, unsets) an environment variable for the scope, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kav::test
