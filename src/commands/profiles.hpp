#pragma once
// The agent's profiles as the dashboard reports them, and the commands on them.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kav {

struct AppState;

struct Profile {
  std::string id;
  std::string name;
  bool active = false;
  bool is_default = false;
  std::optional<std::string> path;
};

// {"id": "default", "name": "Principal", "active": true, "is_default": true, "path": null}
Profile default_profile();
Json profile_to_json(const Profile& profile);

// The profiles of the active connection: the profile list, else the status's list, else
// the default record alone. Never empty; throws only CommandError unauthorized.
// `answered`, when given, tells whether the list came from the dashboard (false for the
// default record put in when neither request gave one). `reached`, when given, tells whether
// either request had an answer at all, even one without profiles.
std::vector<Profile> list_gateway_profiles(const AppState& state, std::stop_token stop = {},
                                           bool* answered = nullptr, bool* reached = nullptr);

// The agent's name in a soul text: the first "Nombre del Agente:" line with a value, or
// "# " heading other than "Soul" and "Personalidad".
std::optional<std::string> agent_name_from_soul(std::string_view soul);

// One entry of the "/api/profiles" answer. `soul_name` is asked only for the id
// "default" without a usable display member.
std::optional<Profile> profile_from_list_entry(const Json& entry,
                                               const std::function<std::optional<std::string>()>& soul_name);
// The entries of a "/api/profiles" answer: the array itself or its "profiles" array.
std::vector<Profile> profiles_from_list_answer(const Json& answer,
                                               const std::function<std::optional<std::string>()>& soul_name);
// One element of the "/api/status" answer's "profiles" list.
std::optional<Profile> profile_from_status_entry(const Json& entry);
// The profile a create answer describes, `given_name` filling what it lacks.
Profile profile_from_create_answer(const Json& answer, const std::string& given_name);

// The first character in upper case (full mapping, may grow), the rest unchanged.
std::string capitalise_first(std::string_view text);

}  // namespace kav
