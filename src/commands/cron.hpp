#pragma once
// The dashboard's scheduled routines (cron jobs): list, pause or resume, run now, delete,
// and the conversation of the last run. Job objects differ between agent versions in
// their member names; `resumir_trabajo_cron` reads every known spelling into one record.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kav {

class Dispatcher;

// One routine as the page lists it. `to_json` writes every member in this order, absent
// optional ones as null.
struct CronJobSummary {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string schedule;
  std::string human_schedule;
  std::string status;
  std::optional<std::string> last_run;
  std::optional<std::string> next_run;
  std::optional<std::string> target_folder;
  std::optional<std::string> last_status;
  std::optional<std::string> last_error;

  Json to_json() const;
};

// The text of the first listed member that exists and is a string (an empty string
// counts); nothing when `value` is not an object or none matches.
std::optional<std::string> first_string_member(const Json& value, std::initializer_list<const char*> names);

// One job object -> its summary; nothing when it has no string id.
std::optional<CronJobSummary> resumir_trabajo_cron(const Json& job);

// The whole list answer (array, {"jobs": [...]} or {"data": [...]}) -> the summaries.
Json resumir_lista_cron(const Json& answer);

// The session id of the last run in a runs answer, or null.
Json sesion_de_ultima_ejecucion(const Json& answer);

// A job id as one path segment, form-encoded. An empty id, "." and ".." would move the
// request onto another path (an empty one onto the collection), so they are refused.
std::string segmento_de_trabajo(std::string_view id);

void register_cron_commands(Dispatcher& d);

}  // namespace kav
