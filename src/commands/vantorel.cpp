// Sign-in through the maker's web panel and the company connection: the commands, their
// arguments and their registration. The sign-in itself is in vantorel/.
#include "commands/vantorel.hpp"

#include <cmath>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "core/config_store.hpp"
#include "core/credentials.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"

namespace kav {

// Handles the sign-in and company connection commands, with the reader for the page texts they
// receive. Two of them run a browser sign-in through panel_oidc_login and hand the id_token on:
// login_vantorel opens a session and records it in the key store and the config, while
// conectar_vantorel_empresa posts it with the requested scope and expiry and stores nothing. The
// other two read and delete that same company resource through the gateway. The sign-in generation
// ties login_vantorel's writes to the attempt that began them.
TextosDeVuelta ArgReader<TextosDeVuelta>::read(const Json& v) {
  if (!v.is_object())
    throw ArgError(fmt::format("invalid type: {}, expected struct TextosDeVuelta", describe_json_value(v)));
  TextosDeVuelta t;
  // Fields are read in the order called below, so the first one missing is the one named in the
  // error. A key that is present with a wrong type fails in the string reader instead.
  auto field = [&](const char* name, std::string& out) {
    auto it = v.find(name);
    if (it == v.end()) throw ArgError(fmt::format("missing field `{}`", name));
    out = ArgReader<std::string>::read(*it);
  };
  field("titulo", t.titulo);
  field("cuerpo", t.cuerpo);
  field("error", t.error);
  return t;
}

// ---- commands --------------------------------------------------------------------

namespace {

Json login_vantorel(Invocation& inv) {
  const auto remember = inv.arg<bool>("remember");
  const auto textos = inv.arg<TextosDeVuelta>("textos");
  const AppState& state = inv.state;
  // Taken before the browser opens, because the sign-in can last minutes and a sign-out may begin
  // meanwhile. The later steps compare against this value.
  const auto generation = signin_generation();
  try {
    Tokens tokens = panel_oidc_login(state, kLoginScope, textos, inv.stop);
    SessionInfo info = gateway_login_vantorel(state, tokens.id_token, remember, generation, inv.stop);
    if (remember && tokens.refresh_token) {
      store_for_generation(state, generation, kKeyringPanelRefresh, *tokens.refresh_token);
    } else {
      // Reached without remember, or when the panel gave no refresh token. A token left by an
      // earlier sign-in must not outlive this one.
      delete_entry_quietly(state, kKeyringPanelRefresh);
    }
    set_signed_in_for_generation(state, generation);
    {
      std::unique_lock l(state.config->mu);
      // Checked again with the config locked, just before writing, so a superseded sign-in does
      // not put its username and auto_login into the config.
      if (signin_generation() != generation) throw SignInSuperseded();
      state.config->value.workspace.username = info.username;
      state.config->value.workspace.auto_login = remember;
    }
    // The session now comes from the panel, so a stored workspace password no longer belongs to
    // it.
    delete_entry_quietly(state, kKeyringWorkspacePassword);
    save_current_config(state);
    return session_info_to_json(info);
  } catch (const SignInSuperseded&) {
    logger(kAuthLogTarget)->info("panel sign-in ended after a sign-out began; its session was not kept");
    throw CommandError::cancelado();
  }
}

// "caduca" as a JSON floating-point number, null when absent or not finite.
Json caduca_value(const std::optional<double>& caduca) {
  // JSON has no form for NaN or infinity, so these become null just like an absent value.
  if (!caduca || !std::isfinite(*caduca)) return nullptr;
  return Json(static_cast<double>(*caduca));
}

Json conectar_vantorel_empresa(Invocation& inv) {
  // Only the key's presence is checked, since alcance is forwarded as raw JSON; an explicit null
  // passes. This runs before the browser opens, so a malformed call costs the user no sign-in.
  if (!inv.args.is_object() || !inv.args.contains("alcance"))
    throw InvalidArgs(inv.command, "alcance", fmt::format("command {} missing required key alcance", inv.command));
  const Json alcance = inv.args.at("alcance");
  const auto caduca = inv.arg<std::optional<double>>("caduca");
  const auto textos = inv.arg<TextosDeVuelta>("textos");
  // The fresh proof of identity goes to the dashboard only; the refresh token is dropped.
  Tokens tokens = panel_oidc_login(inv.state, kCompanyScope, textos, inv.stop);
  Json body = Json::object();
  body["id_token"] = tokens.id_token;
  body["alcance"] = alcance;
  body["caduca"] = caduca_value(caduca);
  return gateway_send_json(inv.state, "/kav/vantorel/empresa", body, inv.stop);
}

Json leer_vantorel_empresa(Invocation& inv) {
  Json answer;
  try {
    answer = gateway_get_json(inv.state, "/kav/vantorel/empresa", inv.stop);
  } catch (const CommandError& e) {
    // A gateway that does not offer this route is reported to the page as null, the same as no
    // connection to show. Other failures go on to the caller.
    if (e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 405)) return nullptr;
    throw;
  }
  if (answer.is_object()) {
    auto it = answer.find("disponible");
    // Only a literal false counts. An answer with the key absent or of another type is returned as
    // it came.
    if (it != answer.end() && it->is_boolean() && !it->get<bool>()) return nullptr;
  }
  return answer;
}

Json desconectar_vantorel_empresa(Invocation& inv) {
  gateway_delete(inv.state, "/kav/vantorel/empresa", inv.stop);
  return nullptr;
}

}  // namespace

void register_vantorel_commands(Dispatcher& d) {
  d.bind("login_vantorel", login_vantorel);
  d.bind("conectar_vantorel_empresa", conectar_vantorel_empresa);
  d.bind("leer_vantorel_empresa", leer_vantorel_empresa);
  d.bind("desconectar_vantorel_empresa", desconectar_vantorel_empresa);
}

}  // namespace kav
