#pragma once
// How the script engine of our web processes collects garbage and how eagerly it optimises.
// Its defaults suit pages that come and go: a generational collector whose heap may grow to
// several times what is live (up to four times on machines with 16 GiB or more) before a full
// collection. Our page lives for days and replaces its objects turn after turn; the survivors
// of each young collection piled up until the next full one, and a 200-turn conversation took
// the web process from about 90 to 400 MiB with some 30 MiB live. Letting the heap grow by 30 % over
// what was live keeps it near that: the young generation is then small, so whole-heap
// collections come before the survivors pile up. The cost, measured: about a sixth more CPU
// in the web process while turns follow each other at machine speed, and no change to how
// fast a reply's deltas reach the page.
//
// With that, what still grew was the optimising compilers' output: over 200 turns the
// program and its web processes grew 21 to 25 % with the engine's tiers as they come, 17 to
// 19 % when only code thirty times hotter is optimised and the top tier is off (15 to 17 %
// with no optimising tier at all, at a third more CPU). The cost of the middle choice: about
// a tenth more web-process CPU while turns follow each other at machine speed.
//
// The engine reads these from the environment of each web process, which inherits ours; so
// they are set before anything else runs, and a value already in the environment (a user's
// or a developer's own tuning) is kept. They reach the embedded browser's pages too.
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kav {

struct AjusteDelMotor {
  const char* nombre;
  const char* valor;
};

std::span<const AjusteDelMotor> ajustes_del_recolector();

// Sets each setting not already present; answers the names it set. `leer` and `poner` stand
// for getenv and setenv, so the rule can be checked without touching the real environment.
std::vector<std::string> aplicar_ajustes_del_recolector(const std::function<const char*(const char*)>& leer,
                                                        const std::function<void(const char*, const char*)>& poner);

}  // namespace kav
