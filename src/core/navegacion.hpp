#pragma once
// Where the program's web views may go. Pure rules: the host asks them on every
// navigation and carries out the verdict (cancel, allow, hand to the system opener).
#include <optional>
#include <string>
#include <string_view>

namespace kav::navegacion {

// The scheme and the hosts under which the host serves the program's own interface.
inline constexpr std::string_view kInterfaceScheme = "kav";
inline constexpr std::string_view kInterfaceHost = "kav.localhost";
inline constexpr std::string_view kAssetHost = "asset.localhost";
inline constexpr std::string_view kIpcHost = "ipc.localhost";
// The page every application window starts from.
inline constexpr std::string_view kInterfaceOrigin = "kav://kav.localhost";

inline constexpr std::size_t kMaxTabUrlBytes = 2048;
inline constexpr const char* kLogTarget = "ostrel_desktop_lib::navegacion";

// A parsed absolute address in normalised form.
struct Address {
  std::string scheme;  // lower-case
  std::string host;    // lower-case; empty when the address has none
  std::optional<std::string> port;  // absent when none or the scheme's default
  std::string text;    // the whole address, normalised
};

// Parses an absolute address (schemes and hosts lower-cased, a default port dropped).
std::optional<Address> parse_address(std::string_view text);

// An address as the log may quote it: no user, password, query or fragment, and bounded.
std::string para_el_registro(const Address& address);

// The tab address rule: http(s) pages that are not the program's own hosts.
std::optional<Address> validar_url_de_pestana(std::string_view text);

// The host is one of the program's internal hosts and the address carries no port.
bool es_direccion_interna(const Address& address);

// A web view whose label begins "nav-" is a browser tab.
bool is_tab_label(std::string_view label);

enum class Action {
  Allow,
  Cancel,         // stays where it is
  OpenExternally  // cancel, and hand the address to the system's default handler
};

enum class LogLevel { None, Info, Warn };

struct Verdict {
  Action action = Action::Cancel;
  LogLevel level = LogLevel::None;
  std::string message;  // the log line, when level is not None
};

struct Navigation {
  std::string_view webview_label;
  std::string_view url;
  bool main_frame = true;     // the top document of the view, not a frame inside it
  bool user_gesture = false;  // started by a click or key press of the user
};

// The navigation guard of every web view:
// - tabs: allowed exactly when the tab address rule passes, nothing logged or opened;
// - application views: the interface (its own scheme and host) always; about:, data:
//   and blob: only inside frames (never as the top document, where they would run with
//   the view's bridge); http(s), mailto: and tel: are never loaded but handed to the
//   system, and only when the user asked for it with a gesture; anything else blocked.
Verdict guardia_de_navegacion(const Navigation& navigation);

// Text of the warning when the system could not open an outside link.
std::string open_failure_message(std::string_view cause);

}  // namespace kav::navegacion
