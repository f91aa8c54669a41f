#include "commands/busqueda/budget.hpp"

namespace kav::busqueda_detail {

thread_local const SearchBudget* current_budget = nullptr;

void keep_going() {
  if (current_budget != nullptr) current_budget->check();
}

[[noreturn]] void throw_row_failure(const SQLite::Exception& e) {
  keep_going();  // an interrupted statement is the budget's doing
  throw CommandError::internal(std::string("sqlite row: ") + e.what());
}

}  // namespace kav::busqueda_detail
