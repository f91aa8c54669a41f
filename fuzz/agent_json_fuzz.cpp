// Answers of the agent read whole: the body decoder and JSON reader every request goes
// through, then the records built from them (run states, run events, panel tokens).
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/runs.hpp"
#include "commands/vantorel.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the declared type, the rest is the body.
  static const char* kTypes[] = {"application/json", "application/json; charset=iso-8859-1", "text/html",
                                 "application/json; charset=utf-16"};
  kav::http::Response r;
  r.status = 200;
  r.url = "http://127.0.0.1:8642/v1/runs/r1";
  r.headers.set("Content-Type", kTypes[data[0] % 4]);
  r.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);

  kav::Json value;
  try {
    value = kav::read_json_body(r);
  } catch (const std::exception&) {
    return 0;
  }
  (void)value.dump(-1, ' ', false, kav::Json::error_handler_t::replace);
  try {
    if (auto event = kav::runs::status_to_run_event(value)) {
      for (const auto& e : kav::runs::emit_pending_steer(*event, "r1"))
        (void)kav::runs::stream_envelope(e, "run").dump(-1, ' ', false, kav::Json::error_handler_t::replace);
    }
    for (const auto& e : kav::runs::emit_pending_steer(value, "r1"))
      (void)e.dump(-1, ' ', false, kav::Json::error_handler_t::replace);
  } catch (const std::exception&) {
  }
  try {
    (void)kav::read_tokens(r.body);
  } catch (const std::exception&) {
  }
  return 0;
}
