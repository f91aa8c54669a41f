/*
 * Turns shortcut text such as "Ctrl+Shift+K" into an Accelerator and makes it the program's global
 * shortcut. Registration first removes what was registered, then trims the text, parses it and
 * hands the result to the shortcut service. The parser splits at "+", matches modifiers without
 * regard to case and gives a last part that is no modifier to the key lookup, whose empty answer
 * means there is no such key. Parse and service failures both leave as an invalid_config
 * CommandError.
 */
#include "core/atajo.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.hpp"
#include "core/command_error.hpp"

namespace kav {

namespace {

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // UTF-8 bytes can have as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Unicode white space at both ends.
std::string trim_unicode(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  // Indices count UTF-16 units; moveIndex32 keeps a surrogate pair together when stepping either
  // way.
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  std::string out;
  u.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

std::string canonical_key(const std::string& token) {
  const std::string t = lower(token);
  if (t.size() == 1 && std::isalnum(static_cast<unsigned char>(t[0])))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))));
  // "KeyA" arrives here as "keya" and gives "A"; in the same way "Digit5" gives "5" below.
  if (t.size() == 4 && t.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(t[3])))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(t[3]))));
  if (t.size() == 6 && t.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(t[5])))
    return std::string(1, t[5]);
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    // No name in the table below has two or three characters starting with "f", so returning early
    // loses nothing: "F12" gives n = 12, while "F25" and "fn" give the empty result.
    int n = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return {};
      n = n * 10 + (t[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return {};
  }
  static const std::pair<const char*, const char*> named[] = {
      {"space", "Space"},     {"enter", "Enter"},       {"return", "Enter"},   {"tab", "Tab"},
      {"backspace", "Backspace"}, {"delete", "Delete"}, {"escape", "Escape"}, {"esc", "Escape"},
      {"insert", "Insert"},   {"home", "Home"},         {"end", "End"},         {"pageup", "PageUp"},
      {"pagedown", "PageDown"}, {"up", "Up"},           {"down", "Down"},       {"left", "Left"},
      {"right", "Right"},     {"arrowup", "Up"},        {"arrowdown", "Down"},  {"arrowleft", "Left"},
      {"arrowright", "Right"}, {"plus", "Plus"},        {"minus", "Minus"},     {"comma", "Comma"},
      {"period", "Period"},
  };
  for (const auto& [from, to] : named)
    if (t == from) return to;
  return {};
}

}  // namespace

Accelerator parse_accelerator(const std::string& text) {
  Accelerator acc;
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (c == '+') {
      tokens.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // What follows the last "+" is a part even when empty: "Ctrl+" gives "Ctrl" and "", which the
  // loop refuses. The plus key is therefore written "Plus".
  tokens.push_back(current);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string token = trim_unicode(tokens[i]);
    if (token.empty()) throw std::runtime_error("an empty part in \"" + echoed(text) + "\"");
    const std::string t = lower(token);
    const bool last = i + 1 == tokens.size();
    if (t == "commandorcontrol" || t == "cmdorctrl" || t == "cmdorcontrol" || t == "commandorctrl" ||
        t == "control" || t == "ctrl" || t == "command" || t == "cmd") {
      acc.control = true;
    } else if (t == "shift") {
      acc.shift = true;
    } else if (t == "alt" || t == "option" || t == "altgr") {
      acc.alt = true;
    } else if (t == "super" || t == "meta" || t == "win") {
      acc.super = true;
    } else if (last) {
      acc.key = canonical_key(token);
      if (acc.key.empty()) throw std::runtime_error("\"" + echoed(token) + "\" is not a key");
    } else {
      throw std::runtime_error("\"" + echoed(token) + "\" is not a modifier (Ctrl, Shift, Alt or Super)");
    }
  }
  // Modifiers alone, such as "Ctrl+Shift", pass the loop and end here.
  if (acc.key.empty()) throw std::runtime_error("no key in \"" + echoed(text) + "\"");
  return acc;
}

void registrar_atajo_global(const Services& services, const std::string& text) {
  // Removal comes before the text is looked at, so blank text clears the shortcut, and a failed
  // removal does not stop the new registration.
  if (services.shortcuts) {
    try {
      services.shortcuts->unregister_all();
    } catch (...) {
    }
  }
  const std::string trimmed = trim_unicode(text);
  if (trimmed.empty()) return;
  try {
    Accelerator acc = parse_accelerator(trimmed);
    if (!services.shortcuts) throw std::runtime_error("no global-shortcut service on this desktop");
    services.shortcuts->register_accelerator(acc);
  } catch (const std::exception& e) {
    throw CommandError::invalid_config(std::string("atajo no disponible: ") + e.what());
  }
}

}  // namespace kav
