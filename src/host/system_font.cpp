#include "host/system_font.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/text.hpp"

// The page names the system's font by its generic names. For each size and weight it draws,
// the engine then asks the font matcher for "system-ui", and when the answer is not the
// family the configuration puts first it checks every alias of that family, throws the
// answer away and asks again for "sans-serif": on a desktop whose font configuration lists
// system-ui's families only weakly, half of the start's font matching, before the first
// frame can lay out a line, is for a family the engine will not use. Named first, the family
// it does use is taken at the first answer; the generic names stay behind it.

namespace kav::gtk {
namespace {
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

Pattern configured(const char* family) {
  Pattern p(FcPatternCreate());
  if (!p || !FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family))) return nullptr;
  FcConfigSubstitute(nullptr, p.get(), FcMatchPattern);
  FcDefaultSubstitute(p.get());
  return p;
}

std::string first_family(const FcPattern* p) {
  FcChar8* name = nullptr;
  if (!p || FcPatternGetString(p, FC_FAMILY, 0, &name) != FcResultMatch || !name) return {};
  return reinterpret_cast<const char*>(name);
}

// The families the configuration binds to `family` as firmly as the name itself.
std::vector<std::string> strong_aliases(const std::string& family) {
  std::vector<std::string> out;
  Pattern p = configured(family.c_str());
  if (!p) return out;
  FcValue v;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(p.get(), FC_FAMILY, i, &v, &binding) == FcResultMatch; ++i)
    if (v.type == FcTypeString && binding != FcValueBindingWeak) out.emplace_back(reinterpret_cast<const char*>(v.u.s));
  return out;
}

struct Answer {
  std::string first;    // the family the configuration puts first
  std::string matched;  // the family of the font the matcher gives
};

std::optional<Answer> ask(const char* family) {
  Pattern p = configured(family);
  if (!p) return std::nullopt;
  FcResult result = FcResultNoMatch;
  Pattern font(FcFontMatch(nullptr, p.get(), &result));
  if (!font || result != FcResultMatch) return std::nullopt;
  Answer a{first_family(p.get()), first_family(font.get())};
  if (a.matched.empty()) return std::nullopt;
  return a;
}

// Whether the engine keeps a named family's answer: the configuration's first family for the
// name, or one bound to it as firmly as the name itself.
bool kept(const Answer& a) {
  if (ascii_iequals(a.first, a.matched)) return true;
  const auto aliases = strong_aliases(a.first);
  return std::any_of(aliases.begin(), aliases.end(), [&](const std::string& alias) { return ascii_iequals(alias, a.matched); });
}

// A family name goes into the style sheet between quotes as it is: letters, digits, spaces
// and a few marks, or it is not given at all (the page keeps the generic names alone).
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 100) return false;
  for (unsigned char c : name)
    if (!(c >= 0x80 || is_ascii_alnum(static_cast<char>(c)) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '&' ||
          c == '+'))
      return false;
  return true;
}
}  // namespace

std::optional<std::string> ui_font_family() {
  std::optional<std::string> family;
  if (auto system = ask("system-ui"); system && kept(*system)) family = system->matched;
  if (!family) {
    if (auto generic = ask("sans-serif")) family = generic->matched;
  }
  if (!family || !plain_name(*family)) return std::nullopt;
  return family;
}

std::string ui_font_style_sheet() {
  static const std::string sheet = [] {
    const auto family = ui_font_family();
    return family ? ":root{--familia-del-sistema:\"" + *family + "\"}" : std::string();
  }();
  return sheet;
}
}  // namespace kav::gtk
