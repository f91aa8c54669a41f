/*
 * Builds the error that commands throw and gives it its texts. The static factories are the way
 * in: each picks a kind and passes the data it carries to the private constructor, which composes
 * the display text once. message(), what() and to_json() answer from that stored text, while
 * debug() composes its own from the kind and the raw fields. The switches over ErrorKind list the
 * same kinds, so a new kind needs an entry in each of them.
 */
#include "core/command_error.hpp"

#include <fmt/format.h>

namespace kav {

namespace {
// Dumping the text as a JSON string adds the quotes and escapes quotes and line ends inside it, so
// a debug form stays on one line.
std::string quote(const std::string& s) { return Json(s).dump(); }
}  // namespace

CommandError::CommandError(ErrorKind kind, std::string detail, std::uint16_t status, std::uint64_t millis)
    : kind_(kind), detail_(std::move(detail)), status_(status), millis_(millis) {
  // The texts use detail_ because the parameter has already been moved from. Composing them here
  // lets what() return a pointer that stays valid as long as the error, without allocating in a
  // noexcept function.
  switch (kind_) {
    case ErrorKind::GatewayUnreachable: display_ = "gateway is not reachable: " + detail_; break;
    case ErrorKind::GatewayResponse: display_ = fmt::format("gateway returned {}: {}", status_, detail_); break;
    case ErrorKind::Unauthorized: display_ = "authentication required"; break;
    case ErrorKind::MissingApiKey:
      display_ = "no gateway API key available \u2014 log in again or check the connection";
      break;
    case ErrorKind::InvalidConfig: display_ = "invalid configuration: " + detail_; break;
    case ErrorKind::Timeout: display_ = fmt::format("operation timed out after {} ms", millis_); break;
    case ErrorKind::Io: display_ = "io error: " + detail_; break;
    case ErrorKind::Serialization: display_ = "serialization error: " + detail_; break;
    case ErrorKind::Internal: display_ = "internal error: " + detail_; break;
    // This kind and the next show a fixed code instead of a sentence, and it differs from the kind
    // text: "client_send_limit" here, "send_limit" in command_error_kind.
    case ErrorKind::LimiteEnvio: display_ = "client_send_limit"; break;
    case ErrorKind::RegistroArchivo: display_ = "file_registration_failed"; break;
    case ErrorKind::SinAgente: display_ = "esta cuenta de VantoREL no tiene un Agente de IA"; break;
    case ErrorKind::Cancelado: display_ = "inicio de sesi\u00f3n cancelado en el navegador"; break;
  }
}

CommandError CommandError::gateway_unreachable(std::string c) { return {ErrorKind::GatewayUnreachable, std::move(c)}; }
CommandError CommandError::gateway_response(std::uint16_t s, std::string b) {
  return {ErrorKind::GatewayResponse, std::move(b), s};
}
CommandError CommandError::unauthorized() { return {ErrorKind::Unauthorized, {}}; }
CommandError CommandError::missing_api_key() { return {ErrorKind::MissingApiKey, {}}; }
CommandError CommandError::invalid_config(std::string w) { return {ErrorKind::InvalidConfig, std::move(w)}; }
// The empty detail and the 0 status only fill the places before millis: timeout(30000) shows
// "operation timed out after 30000 ms".
CommandError CommandError::timeout(std::uint64_t ms) { return {ErrorKind::Timeout, {}, 0, ms}; }
CommandError CommandError::io(std::error_code code) {
  CommandError e{ErrorKind::Io, code.message()};
  // The constructor has no parameter for the code, so it is stored afterwards; the overload taking
  // text leaves io_cause() empty.
  e.io_code_ = code;
  return e;
}
CommandError CommandError::io(std::string t) { return {ErrorKind::Io, std::move(t)}; }
CommandError CommandError::serialization(std::string j) { return {ErrorKind::Serialization, std::move(j)}; }
CommandError CommandError::internal(std::string s) { return {ErrorKind::Internal, std::move(s)}; }
CommandError CommandError::send_limit() { return {ErrorKind::LimiteEnvio, {}}; }
CommandError CommandError::file_registration() { return {ErrorKind::RegistroArchivo, {}}; }
CommandError CommandError::sin_agente() { return {ErrorKind::SinAgente, {}}; }
CommandError CommandError::cancelado() { return {ErrorKind::Cancelado, {}}; }

const char* command_error_kind(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::GatewayUnreachable: return "gateway_unreachable";
    case ErrorKind::GatewayResponse: return "gateway_response";
    case ErrorKind::Unauthorized: return "unauthorized";
    case ErrorKind::MissingApiKey: return "missing_api_key";
    case ErrorKind::InvalidConfig: return "invalid_config";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::Io: return "io";
    case ErrorKind::Serialization: return "serialization";
    case ErrorKind::Internal: return "internal";
    case ErrorKind::LimiteEnvio: return "send_limit";
    case ErrorKind::RegistroArchivo: return "file_registration";
    case ErrorKind::SinAgente: return "sin_agente";
    case ErrorKind::Cancelado: return "cancelado";
  }
  // The cases above cover the enumerators; this answers for a value cast from outside them.
  // Without a default label the compiler can still warn about a kind that has no case.
  return "internal";
}

const char* CommandError::kind_text() const noexcept { return command_error_kind(kind_); }
std::string CommandError::message() const { return display_; }

Json CommandError::to_json() const {
  Json j = Json::object();
  // Status and millis reach the page only as far as the display text spells them out.
  j["kind"] = kind_text();
  j["message"] = display_;
  return j;
}

std::string CommandError::debug() const {
  switch (kind_) {
    case ErrorKind::GatewayUnreachable: return "GatewayUnreachable(" + quote(detail_) + ")";
    case ErrorKind::GatewayResponse:
      // Doubled braces are fmt's escape for literal ones.
      return fmt::format("GatewayResponse {{ status: {}, message: {} }}", status_, quote(detail_));
    case ErrorKind::Unauthorized: return "Unauthorized";
    case ErrorKind::MissingApiKey: return "MissingApiKey";
    case ErrorKind::InvalidConfig: return "InvalidConfig(" + quote(detail_) + ")";
    case ErrorKind::Timeout: return fmt::format("Timeout({})", millis_);
    case ErrorKind::Io: return "Io(" + quote(detail_) + ")";
    case ErrorKind::Serialization: return "Serialization(" + quote(detail_) + ")";
    case ErrorKind::Internal: return "Internal(" + quote(detail_) + ")";
    case ErrorKind::LimiteEnvio: return "LimiteEnvio";
    case ErrorKind::RegistroArchivo: return "RegistroArchivo";
    case ErrorKind::SinAgente: return "SinAgente";
    case ErrorKind::Cancelado: return "Cancelado";
  }
  return "Internal";
}

}  // namespace kav
