/*
 * Checks how a `CommandError` presents itself: the kind name and display message, the JSON object
 * made of those two, the debug text, and the system error code an io error may carry. The errors
 * come from the class's factory functions, and a table compares the first three forms for each
 * row. The texts are compared whole, so changing a single character of one breaks a test.
 */
#include <gtest/gtest.h>

#include "core/command_error.hpp"

namespace kav {
namespace {

TEST(CommandError, KindsAndDisplayTexts) {
  struct Case {
    CommandError error;
    const char* kind;
    const char* message;
  };
  // The prefix is added even when the detail is empty, so a 500 without text ends in a colon and a
  // space. The send limit and file registration messages are bare codes, not sentences.
  const std::vector<Case> cases = {
      {CommandError::gateway_unreachable("failed to connect to gateway at http://h:1: refused"),
       "gateway_unreachable", "gateway is not reachable: failed to connect to gateway at http://h:1: refused"},
      {CommandError::gateway_response(502, "bad upstream"), "gateway_response", "gateway returned 502: bad upstream"},
      {CommandError::gateway_response(500, ""), "gateway_response", "gateway returned 500: "},
      {CommandError::unauthorized(), "unauthorized", "authentication required"},
      {CommandError::missing_api_key(), "missing_api_key",
       "no gateway API key available \xE2\x80\x94 log in again or check the connection"},
      {CommandError::invalid_config("atajo no disponible: x"), "invalid_config",
       "invalid configuration: atajo no disponible: x"},
      {CommandError::timeout(30000), "timeout", "operation timed out after 30000 ms"},
      {CommandError::timeout(4500), "timeout", "operation timed out after 4500 ms"},
      {CommandError::io("No such file or directory"), "io", "io error: No such file or directory"},
      {CommandError::serialization("EOF while parsing"), "serialization", "serialization error: EOF while parsing"},
      {CommandError::internal("keyring: locked"), "internal", "internal error: keyring: locked"},
      {CommandError::send_limit(), "send_limit", "client_send_limit"},
      {CommandError::file_registration(), "file_registration", "file_registration_failed"},
      {CommandError::sin_agente(), "sin_agente", "esta cuenta de VantoREL no tiene un Agente de IA"},
      {CommandError::cancelado(), "cancelado", "inicio de sesi\xC3\xB3n cancelado en el navegador"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.error.kind_text(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    Json j = c.error.to_json();
    // The object holds exactly `kind` and `message`; an extra member such as the HTTP status would
    // fail here.
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j.dump(), Json({{"kind", c.kind}, {"message", c.message}}).dump());
  }
}

TEST(CommandError, DebugFormAndCause) {
  EXPECT_EQ(CommandError::gateway_response(502, "x").debug(), R"(GatewayResponse { status: 502, message: "x" })");
  EXPECT_EQ(CommandError::timeout(9).debug(), "Timeout(9)");
  EXPECT_EQ(CommandError::unauthorized().debug(), "Unauthorized");
  // Quotes inside the message are escaped in the debug form, unlike in the display message.
  EXPECT_EQ(CommandError::internal("sqlite: \"x\"").debug(), R"(Internal("sqlite: \"x\""))");

  // Built from an error code and not from a text, so the code can be read back through `io_cause`;
  // other kinds give an empty optional.
  auto io = CommandError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  ASSERT_TRUE(io.io_cause().has_value());
  EXPECT_EQ(*io.io_cause(), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(CommandError::invalid_config("x").io_cause().has_value());
}

}  // namespace
}  // namespace kav
