#pragma once
#include <string>

#include "base/json.hpp"

namespace kav {

// Native -> page events. The desktop host delivers them to web views; the headless
// harness prints them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every application window.
  virtual void emit(const std::string& name, const Json& payload) = 0;
  // To one window, by label.
  virtual void emit_to(const std::string& window_label, const std::string& name, const Json& payload) = 0;
};

class NullEventSink final : public EventSink {
 public:
  void emit(const std::string&, const Json&) override {}
  void emit_to(const std::string&, const std::string&, const Json&) override {}
};

}  // namespace kav
