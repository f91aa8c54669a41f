// Event-stream bytes from the agent, fed to the parser in pieces of varying size; each
// event's data goes through the bounded JSON reader and the run-event translation, as a
// run's stream does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/runs.hpp"
#include "gateway/streams.hpp"
#include "base/json_limits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A small cap, so that the fuzzer reaches the overflow path with small inputs.
  kav::SseParser parser(4096);
  auto on_event = [](kav::SseEvent& ev) {
    kav::Json value;
    try {
      value = kav::parse_json_bounded(ev.data);
    } catch (const std::exception&) {
      return;
    }
    if (value.is_object() && !value.contains("type")) value["type"] = ev.event;
    for (const auto& e : kav::runs::emit_pending_steer(value, "r1"))
      (void)e.dump(-1, ' ', false, kav::Json::error_handler_t::replace);
  };
  // Pieces sized by the input itself: splits land inside line ends and the BOM too.
  std::size_t i = 0;
  std::size_t step = size > 0 ? (static_cast<unsigned char>(bytes[0]) % 7) + 1 : 1;
  while (i < bytes.size() && !parser.overflowed()) {
    parser.feed(bytes.substr(i, step), on_event);
    i += step;
    step = step % 13 + 1;
  }
  return 0;
}
