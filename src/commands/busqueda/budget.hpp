#pragma once
// What a local search may spend, and the checks every loop over the cache makes.
#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <stop_token>
#include <string>

#include "commands/busqueda.hpp"
#include "core/command_deadline.hpp"
#include "core/command_error.hpp"
#include "base/logging.hpp"

namespace kav::busqueda_detail {

// What a local search may spend: it stops when the command is stopped or its time is up.
// Set for the thread that runs the search; every loop over the cache asks it.
struct SearchBudget {
  std::stop_token stop;
  CommandClock::time_point until;
  bool spent() const { return stop.stop_requested() || CommandClock::now() >= until; }
  void check() const {
    if (stop.stop_requested()) throw CommandError::cancelado();
    if (CommandClock::now() >= until) {
      logger("ostrel_desktop_lib::commands::busqueda")
          ->warn("la búsqueda local se detiene: pasó su tiempo ({} ms)", kLocalSearchLimit.count());
      throw CommandError::timeout(static_cast<std::uint64_t>(kLocalSearchLimit.count()));
    }
  }
};
// The budget of the search running on this thread (search_local_cache sets it).
extern thread_local const SearchBudget* current_budget;

// Between rows and between messages: throws once the search must stop.
void keep_going();

// While a statement runs under the cache's lock: SQLite stops it when the search must stop
// (the statement then fails, and keep_going() tells why).
class InterruptWhenSpent {
 public:
  explicit InterruptWhenSpent(SQLite::Database& conn) : db_(conn.getHandle()) {
    if (current_budget != nullptr) sqlite3_progress_handler(db_, 10000, &InterruptWhenSpent::poll, nullptr);
  }
  ~InterruptWhenSpent() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  InterruptWhenSpent(const InterruptWhenSpent&) = delete;
  InterruptWhenSpent& operator=(const InterruptWhenSpent&) = delete;

 private:
  static int poll(void*) { return current_budget != nullptr && current_budget->spent() ? 1 : 0; }
  sqlite3* db_;
};

[[noreturn]] void throw_row_failure(const SQLite::Exception& e);

}  // namespace kav::busqueda_detail
