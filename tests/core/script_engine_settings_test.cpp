#include "platform/script_engine_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kav {
namespace {

// A value the user put in the environment wins; the rest are set, each once, to the
// engine's spelling of its option (a misspelt name is silently ignored by the engine).
TEST(Recolector, SetsWhatIsMissingAndKeepsTheUsersOwn) {
  std::map<std::string, std::string> entorno = {{"JSC_smallHeapGrowthFactor", "2"}, {"PATH", "/usr/bin"}};
  const auto leer = [&](const char* n) -> const char* {
    auto it = entorno.find(n);
    return it == entorno.end() ? nullptr : it->second.c_str();
  };
  const auto poner = [&](const char* n, const char* v) {
    EXPECT_FALSE(entorno.count(n)) << n << " set twice or over the user's value";
    entorno[n] = v;
  };
  const auto puestos = aplicar_ajustes_del_recolector(leer, poner);
  EXPECT_EQ(entorno["JSC_smallHeapGrowthFactor"], "2");
  EXPECT_EQ(puestos.size(), ajustes_del_recolector().size() - 1);
  for (const auto& a : ajustes_del_recolector()) {
    EXPECT_EQ(std::string(a.nombre).rfind("JSC_", 0), 0u) << a.nombre;
    EXPECT_TRUE(entorno.count(a.nombre)) << a.nombre;
  }
  // Applied again (a restart in the same process), nothing changes.
  EXPECT_TRUE(aplicar_ajustes_del_recolector(leer, poner).empty());
}

}  // namespace
}  // namespace kav
