/*
 * Hangs a private sink on one named logger so that tests can count what was logged. The
 * constructor attaches it, each message logged then adds its text and level to two parallel lists,
 * and the destructor detaches it.
 */
#pragma once
// Collects the lines one log target writes while it lives.
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.hpp"

namespace kav::test {

class LogCapture {
 public:
  explicit LogCapture(const std::string& target) : logger_(logger(target)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Compares by pointer, so overlapping captures of one target take off just their own sink.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> lines() const {
    std::lock_guard l(sink_->lines_mu);
    return sink_->lines;
  }
  // Lines of that level ("warning", "info") whose text contains `part`.
  int count(spdlog::level::level_enum level, const std::string& part) const {
    std::lock_guard l(sink_->lines_mu);
    int n = 0;
    for (std::size_t i = 0; i < sink_->lines.size(); ++i) {
      if (sink_->levels[i] == level && sink_->lines[i].find(part) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    // The base class holds its own mutex while writing, but the readers above don't take that one.
    mutable std::mutex lines_mu;
    std::vector<std::string> lines;
    std::vector<spdlog::level::level_enum> levels;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard l(lines_mu);
      // Copied, since the payload is just a view; it is the bare text, without the pattern's
      // prefix.
      lines.emplace_back(msg.payload.data(), msg.payload.size());
      levels.push_back(msg.level);
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace kav::test
