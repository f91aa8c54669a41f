#pragma once
// The account and personalisation of the dashboard extension under "/kav": identity,
// preferences, logo, plans, quota, routine limits, activity and the team notice; and the
// local first-run marks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kav {

class Dispatcher;

// "/kav/actividad?limite=N[&cursor=C][&tipo=T]": the limit defaults to 50 and is kept
// within 1..200; a `tipo` that is empty or holds anything but "a"-"z" and "_" is left out.
std::string ruta_actividad(std::optional<std::int64_t> cursor, std::optional<std::uint32_t> limite,
                           const std::optional<std::string>& tipo);

// The logo file's extension, lower-cased ("" when the name has none or it is not UTF-8);
// accepted are png, jpg, jpeg and webp.
std::string extension_de_logo(std::string_view ruta);
bool es_extension_de_logo(std::string_view extension);

// True when the token limit is unknown, or the plan's "cuota_tokens" is that integer.
bool coincide_cuota_tokens(const std::optional<std::int64_t>& limite, const Json& plan);

// The current plan's slug worked out from the profile: its "plan" when a non-empty text,
// else the one plan whose seats (and token quota, when the profile has a limit) match.
std::optional<std::string> plan_actual_desde_perfil(const Json& catalogo, const Json& perfil);
// The catalogue with "actual" set to {"plan": slug}; a catalogue that is neither an
// object nor null comes back as it was.
Json con_plan_actual(Json catalogo, const std::string& slug);

void register_personalizacion_commands(Dispatcher& d);

}  // namespace kav
