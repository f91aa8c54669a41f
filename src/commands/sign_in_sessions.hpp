#pragma once
// The open sign-in sessions of the user's account on the dashboard (not the chat
// sessions): list them, close one, close all but this program's own.
#include <string_view>

namespace kav {

class Dispatcher;

// Exactly 16 characters, each "0"-"9" or "a"-"f"; nothing trimmed.
bool es_id_sesion_abierta(std::string_view id);

void register_sesiones_abiertas_commands(Dispatcher& d);

}  // namespace kav
