#include "environment.hpp"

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

}  // namespace kav::test
