#pragma once
// application/x-www-form-urlencoded, as the dashboard's query strings and the sign-in
// panel's forms both read it.
#include <string>
#include <string_view>

namespace kav {

// Letters, digits and "*-._" stay, a blank is "+", every other byte "%XX" with upper-case
// digits (so a UTF-8 character is its bytes, each escaped).
std::string form_urlencode(std::string_view text);

// A request path's segment or a query value: ASCII letters, digits and "-._~" stay, every
// other byte "%XX" with upper-case digits.
std::string percent_encode(std::string_view text);

}  // namespace kav
