#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "base/json.hpp"

namespace kav {

enum class ErrorKind {
  GatewayUnreachable,
  GatewayResponse,
  Unauthorized,
  MissingApiKey,
  InvalidConfig,
  Timeout,
  Io,
  Serialization,
  Internal,
  LimiteEnvio,
  RegistroArchivo,
  SinAgente,
  Cancelado,
};

// The one error every command answers with. Thrown by command bodies and turned into
// {kind, message} at the IPC boundary.
class CommandError : public std::exception {
 public:
  static CommandError gateway_unreachable(std::string cause);
  static CommandError gateway_response(std::uint16_t status, std::string body);
  static CommandError unauthorized();
  static CommandError missing_api_key();
  static CommandError invalid_config(std::string what);
  static CommandError timeout(std::uint64_t millis);
  static CommandError io(std::error_code code);
  static CommandError io(std::string os_text);
  static CommandError serialization(std::string json_error);
  // `step_and_cause` already carries its short step prefix ("keyring: …").
  static CommandError internal(std::string step_and_cause);
  static CommandError send_limit();
  static CommandError file_registration();
  static CommandError sin_agente();
  static CommandError cancelado();

  ErrorKind kind() const noexcept { return kind_; }
  const char* kind_text() const noexcept;
  // The user-facing display text.
  std::string message() const;
  // {"kind": …, "message": …}, nothing else.
  Json to_json() const;
  // Structural form for diagnostics, e.g. `GatewayResponse { status: 502, message: "x" }`.
  std::string debug() const;
  const char* what() const noexcept override { return display_.c_str(); }

  std::uint16_t status() const noexcept { return status_; }
  std::uint64_t millis() const noexcept { return millis_; }
  // The carried text (cause, body, …); empty for variants without one.
  const std::string& detail() const noexcept { return detail_; }
  // Only `Io` built from an OS error has a cause.
  const std::optional<std::error_code>& io_cause() const noexcept { return io_code_; }

 private:
  CommandError(ErrorKind kind, std::string detail, std::uint16_t status = 0, std::uint64_t millis = 0);
  ErrorKind kind_;
  std::string detail_;
  std::uint16_t status_ = 0;
  std::uint64_t millis_ = 0;
  std::optional<std::error_code> io_code_;
  std::string display_;
};

const char* command_error_kind(ErrorKind kind) noexcept;

// A rejection that reaches the page as a bare JSON string instead of {kind, message}.
struct PlainTextError : std::exception {
  explicit PlainTextError(std::string t) : text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

}  // namespace kav
