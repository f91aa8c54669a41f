#pragma once
// One ordinary call of every command of the table: arguments that get past the argument
// reader to the body's own work (its request to the agent, its file, its window). The
// inventory tests walk this table, and a command added to the table without a sample
// here fails them until it is given one.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kav::test {

struct CommandSample {
  std::string name;
  Json args;  // an object
};

// In the order of the command table.
const std::vector<CommandSample>& command_samples();

// The names of the command table that have no sample (empty when the table is covered).
std::vector<std::string> commands_without_sample();

// A file the samples that upload a picked file name (`subir_logo`), created on first use
// in the system's temporary folder.
const std::string& sample_logo_path();

}  // namespace kav::test
