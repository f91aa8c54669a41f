#pragma once
// Diagnostics of the local agent runtime: the seven named checks of runtime_health.
#include <string>
#include <vector>

#include "base/json.hpp"
#include "commands/runtime/local_runtime.hpp"

namespace kav {

struct RuntimeCheck {
  std::string key;
  bool ok = false;
  std::string detail;
  std::string remediation;
};

Json runtime_check_to_json(const RuntimeCheck& check);

// The doctor passes when it ran and its text does not mention "error" in any case.
bool doctor_text_passes(const std::string& text);

// The seven checks, in their fixed order, from a probe and the doctor's verdict.
std::vector<RuntimeCheck> runtime_checks(const RuntimeHealth& health, bool doctor_passed);

// {status, checks, summary: {okCount, failingCount}}
Json runtime_health_answer(const RuntimeHealth& health, bool doctor_passed);

// Throws CommandError invalid_config when the decision cannot be sent as given.
void check_approval_decision(const std::string& run_id, const std::string& request_id, const std::string& choice);

}  // namespace kav
