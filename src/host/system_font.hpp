#pragma once
// The family the engine ends up drawing the page's "system-ui, sans-serif" with.
#include <optional>
#include <string>

namespace kav::gtk {
// Asked of the font matcher the way the engine asks it: "system-ui" is kept only when the
// matcher's answer is the family its configuration puts first (or a strong alias of it),
// otherwise the generic "sans-serif" takes whatever the matcher gives. Nothing when there is
// no such family, or its name is not one a style sheet can carry as it is.
std::optional<std::string> ui_font_family();

// The user style sheet that hands that family to the page as "--familia-del-sistema", or
// empty when there is none.
std::string ui_font_style_sheet();
}  // namespace kav::gtk
