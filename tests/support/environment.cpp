/*
 * Builds environments for child processes and changes this process's own variables for a scope;
 * environment_with() reads the live environment, so it includes what a ScopedEnv has set at that
 * moment.
 */
#include "environment.hpp"

#include <cstdlib>
#include <set>

extern char** environ;

namespace kav::test {

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::set<std::string> names;
  for (const auto& o : overrides) names.insert(o.substr(0, o.find('=')));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (names.count(entry.substr(0, entry.find('='))) == 0) env.push_back(std::move(entry));
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer. A variable that was unset
  // leaves old_ empty, and the destructor then unsets it again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace kav::test
