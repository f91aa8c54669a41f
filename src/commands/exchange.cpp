// The five exchange-area commands. Every path is checked before an agent path is built,
// so that the page can reach nothing outside "state/kav-exchange/{domain}".
#include "commands/exchange.hpp"

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/dispatcher.hpp"
#include "gateway/files_api.hpp"

namespace kav::exchange {

// Compared exactly, so the domain that reaches the agent path is one fixed segment and needs no
// path check of its own.
void check_exchange_domain(std::string_view domain) {
  if (domain != "notas") throw CommandError::invalid_config(fmt::format("unknown kav-exchange domain '{}'", echoed(domain)));
}

void check_exchange_path(std::string_view path) {
  bool valid = !path.empty() && path.find('\\') == std::string_view::npos;
  std::string_view rest = path;
  // Walks the segments between slashes. When no slash is left, substr takes the whole rest and the
  // loop ends after checking it. "a/b.md" passes; "/a", "a//b" and "a/" each give an empty segment
  // and are refused, and so is "a/../b".
  while (valid) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") valid = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!valid) throw CommandError::invalid_config(fmt::format("invalid exchange path '{}'", echoed(path)));
}

// Only joins the parts and checks nothing; both must have passed the two checks above.
std::string exchange_agent_path(std::string_view domain, const std::optional<std::string>& path) {
  if (!path) return fmt::format("state/kav-exchange/{}", domain);
  return fmt::format("state/kav-exchange/{}/{}", domain, *path);
}

void check_exchange_answer(std::uint16_t status, const std::string& body_text) {
  if (status == 401) throw CommandError::unauthorized();
  if (status >= 200 && status <= 299) return;
  throw CommandError::gateway_response(status, body_text);
}

// Reads one sequence per turn. The lead byte sets how many continuation bytes must follow and the
// range of the first of them; the index in a complaint is that of the lead byte, not of the bad
// one.
std::optional<std::string> utf8_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    // The usual continuation range, narrowed below for four lead bytes: 0xE0 and 0xF0 raise the
    // low end to refuse overlong forms, 0xED lowers the high end to refuse surrogates, and 0xF4
    // lowers it to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, 0xC0 or 0xC1 (which could only start overlong forms), or a byte
      // above 0xF4.
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    std::size_t k = 1;
    // At a failure `k` counts the bytes that were good so far. E2 82 28 fails at k = 2 and reports
    // a sequence of 2 bytes; E2 82 at the end of the text is reported as incomplete.
    for (; k <= need; ++k) {
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      auto cc = static_cast<unsigned char>(s[i + k]);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (cc < l || cc > h) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += need + 1;
  }
  return std::nullopt;
}

namespace {

// The one way from the page's arguments to an agent path; each command here goes through it before
// sending anything. With `path_required` false a missing path means the domain's root folder,
// which only the listing allows, so a delete cannot name the root.
std::string checked_agent_path(Invocation& inv, bool path_required) {
  auto domain = inv.arg<std::string>("domain");
  auto path = path_required ? std::optional<std::string>(inv.arg<std::string>("path"))
                            : inv.arg<std::optional<std::string>>("path");
  check_exchange_domain(domain);
  if (path) check_exchange_path(*path);
  return exchange_agent_path(domain, path);
}

// Only the sending sits inside the try: a transport failure is mapped there, while a refusal by
// status is thrown after it and passes through as it is.
template <typename Send>
void send_checked(const AppState& state, Send&& send) {
  files_api::Answer a;
  try {
    a = send();
  } catch (const http::TransportError& e) {
    throw map_transport_error(state, e);
  }
  check_exchange_answer(a.status, a.body_text);
}

Json list_exchange_entries(Invocation& inv) {
  auto folder = checked_agent_path(inv, false);
  Json answer;
  try {
    answer = files_api::list_folder(inv.state, folder, inv.stop);
  } catch (const CommandError& e) {
    // A folder that does not exist yet lists as empty; any other failure goes on to the page.
    if (e.kind() == ErrorKind::GatewayResponse && e.status() == 404) return Json::array();
    throw;
  }
  Json out = Json::array();
  // An answer of another shape gives an empty list, and below, a malformed entry is skipped
  // without losing the rest.
  if (!answer.is_object()) return out;
  auto entries = answer.find("entries");
  if (entries == answer.end() || !entries->is_array()) return out;
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    auto name = e.find("name");
    if (name == e.end() || !name->is_string()) continue;
    const auto& n = name->get_ref<const std::string&>();
    // A name the page could not name back (a control character, a separator, "." or
    // "..") is no entry of the notes: it is left out rather than shown altered.
    if (n.empty() || n == "." || n == ".." || n.find_first_of("/\\") != std::string::npos ||
        utf8::has_control_character(n))
      continue;
    auto dir = e.find("is_directory");
    bool is_directory = dir != e.end() && dir->is_boolean() && dir->get<bool>();
    // Files count only with the exact ending ".md", so "A.MD" is left out; folders are kept under
    // any name. The size test keeps `n.size() - 3` from wrapping on shorter names. An entry
    // without a boolean `is_directory` is treated as a file.
    if (!is_directory && !(n.size() >= 3 && n.compare(n.size() - 3, 3, ".md") == 0)) continue;
    Json entry = Json::object();
    entry["name"] = n;
    entry["is_directory"] = is_directory;
    auto mtime = e.find("mtime");
    if (mtime != e.end() && mtime->is_number()) {
      entry["mtime"] = mtime->get<double>();
    } else {
      entry["mtime"] = nullptr;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json read_exchange_file(Invocation& inv) {
  auto file = checked_agent_path(inv, true);
  auto fetched = files_api::download(inv.state, file, std::nullopt, inv.stop);
  // The bytes become a JSON string, which must be valid UTF-8, so a bad file is refused here with
  // the place of the fault.
  if (auto bad = utf8_error(fetched.bytes)) {
    throw CommandError::internal(fmt::format("exchange file is not valid UTF-8: {}", *bad));
  }
  return std::move(fetched.bytes);
}

Json write_exchange_file(Invocation& inv) {
  auto target = checked_agent_path(inv, true);
  // Shared ownership lets the form receive the text together with its owner.
  auto content = std::make_shared<const std::string>(inv.arg<std::string>("content"));
  auto rel = inv.arg<std::string>("path");
  auto slash = rel.rfind('/');
  // The path has already passed its check, so the last segment is not empty: "a/b.md" gives
  // "b.md", while the full path goes along as the target.
  std::string file_name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  std::shared_ptr<http::MultipartForm> form;
  try {
    form = files_api::upload_form(file_name, "text/markdown", *content, content, target);
  } catch (const http::MultipartError& e) {
    throw CommandError::internal(fmt::format("build multipart part: {}", e.what()));
  }
  send_checked(inv.state, [&] { return files_api::send_upload(inv.state, form, inv.stop); });
  return nullptr;
}

Json create_exchange_folder(Invocation& inv) {
  auto folder = checked_agent_path(inv, true);
  send_checked(inv.state, [&] { return files_api::send_mkdir(inv.state, folder, inv.stop); });
  return nullptr;
}

Json delete_exchange_entry(Invocation& inv) {
  auto entry = checked_agent_path(inv, true);
  send_checked(inv.state, [&] { return files_api::send_delete(inv.state, entry, inv.stop); });
  return nullptr;
}

}  // namespace

}  // namespace kav::exchange

namespace kav {

void register_exchange_commands(Dispatcher& d) {
  d.bind("list_exchange_entries", exchange::list_exchange_entries);
  d.bind("read_exchange_file", exchange::read_exchange_file);
  d.bind("write_exchange_file", exchange::write_exchange_file);
  d.bind("create_exchange_folder", exchange::create_exchange_folder);
  d.bind("delete_exchange_entry", exchange::delete_exchange_entry);
}

}  // namespace kav
