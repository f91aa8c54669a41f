// The logger: the strict directive filter, colours, module-path targets on standard error.
#include <gtest/gtest.h>

#include "environment.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/logging.hpp"

namespace kav {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

using test::ScopedEnv;

// Each text is parsed once and the resulting filter is asked for the level of several targets. In
// the third case `ostrel_desktop_lib::gateway::streams` gets debug from its parent's directive,
// while `ostrel_desktop_lib::atajo` matches no named target and falls to the global warn.
TEST(LogFilter, DirectivesPickTheMostSpecificTarget) {
  struct Probe {
    const char* target;
    level_enum level;
  };
  struct Case {
    const char* text;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {"debug", {{"ostrel_desktop_lib", lv::debug}, {"anything::else", lv::debug}}},
      {"INFO", {{"ostrel_desktop_lib", lv::info}}},
      {"ostrel_desktop_lib::gateway=debug,warn",
       {{"ostrel_desktop_lib::gateway", lv::debug},
        {"ostrel_desktop_lib::gateway::streams", lv::debug},
        {"ostrel_desktop_lib", lv::warn},
        {"ostrel_desktop_lib::atajo", lv::warn}}},
      // Without a global directive, targets no directive names are off.
      {"ostrel_desktop_lib::atajo=trace", {{"ostrel_desktop_lib::atajo", lv::trace}, {"ostrel_desktop_lib", lv::off}}},
      // A bare target enables every level below it.
      {"ostrel_desktop_lib", {{"ostrel_desktop_lib::runtime", lv::trace}, {"other", lv::off}}},
      {"warn,ostrel_desktop_lib=error,ostrel_desktop_lib::gateway=off",
       {{"ostrel_desktop_lib::gateway", lv::off}, {"ostrel_desktop_lib::runtime", lv::err}, {"x", lv::warn}}},
      {" info , ostrel_desktop_lib::gateway=4 ", {{"ostrel_desktop_lib::gateway", lv::debug}, {"y", lv::info}}},
      // A directive matches whole module names only: "…::gate" is not "…::gateway".
      {"warn,ostrel_desktop_lib::gate=trace",
       {{"ostrel_desktop_lib::gateway", lv::warn},
        {"ostrel_desktop_lib::gate", lv::trace},
        {"ostrel_desktop_lib::gate::x", lv::trace},
        {"ostrel_desktop_lib::gate:", lv::warn}}},
      {"ostrel=debug", {{"ostrel_desktop_lib", lv::off}, {"ostrel", lv::debug}, {"ostrel::x", lv::debug}}},
  };
  for (const auto& c : cases) {
    auto filter = parse_log_filter(c.text);
    // The check has to be fatal: the probes below dereference the filter, and going on without one
    // would be undefined behaviour.
    ASSERT_TRUE(filter.has_value()) << c.text;
    for (const auto& p : c.probes) EXPECT_EQ(filter->level_for(p.target), p.level) << c.text << " / " << p.target;
  }
}

// The first text starts with a valid `info`, yet the result is still empty, so a caller never gets
// the good half of a value. A bare target is accepted, but the same target followed by `=` and no
// level is not.
TEST(LogFilter, OneBadDirectiveRejectsTheWholeValue) {
  for (const char* bad : {"info,gateway=loud", "debug,=warn", "a b=info", "x==info", "ostrel_desktop_lib=", "ñ=info"})
    EXPECT_FALSE(parse_log_filter(bad).has_value()) << bad;
}

// Each block ends the life of its ScopedEnv before the next one sets the same variable.
TEST(LogFilter, EnvironmentFallsBackToInfoAsAWhole) {
  {
    ScopedEnv v(kLogFilterVariable, std::nullopt);
    auto f = log_filter_from_env();
    EXPECT_EQ(f.level_for("ostrel_desktop_lib"), lv::info);
  }
  {
    ScopedEnv v(kLogFilterVariable, "ostrel_desktop_lib=trace,nonsense=verbose");
    auto f = log_filter_from_env();
    // Not a partial filter: the good directive is discarded too.
    EXPECT_EQ(f.level_for("ostrel_desktop_lib"), lv::info);
    // This tells the fallback from a partial filter: had only the first directive been kept,
    // `other` would be off, as no global level is given.
    EXPECT_EQ(f.level_for("other"), lv::info);
  }
  {
    ScopedEnv v(kLogFilterVariable, "ostrel_desktop_lib=trace");
    EXPECT_EQ(log_filter_from_env().level_for("ostrel_desktop_lib::gateway"), lv::trace);
  }
  // A variable that names no directive is the default, not "everything off".
  for (const char* empty : {"", "  ", ",", " , ,"}) {
    ScopedEnv v(kLogFilterVariable, empty);
    EXPECT_EQ(log_filter_from_env().level_for("ostrel_desktop_lib::gateway"), lv::info) << "'" << empty << "'";
  }
}

// An empty NO_COLOR counts the same as an absent one, so testing only whether the variable exists
// would fail the second block.
TEST(LogColours, OnlyANonEmptyNoColorTurnsThemOff) {
  {
    ScopedEnv v("NO_COLOR", std::nullopt);
    EXPECT_TRUE(log_colours_from_env());
  }
  {
    ScopedEnv v("NO_COLOR", "");
    EXPECT_TRUE(log_colours_from_env());
  }
  {
    ScopedEnv v("NO_COLOR", "1");
    EXPECT_FALSE(log_colours_from_env());
  }
}

// The installed logger: per-target levels from the variable, plain lines on stderr, nothing on stdout.
TEST(Logger, InstalledLoggerWritesFilteredLinesToStandardError) {
  // Both variables are set before install_logger() and hold until the test ends, so the logger
  // meets the same values throughout.
  ScopedEnv filter(kLogFilterVariable, "ostrel_desktop_lib::gateway=debug,warn");
  ScopedEnv colours("NO_COLOR", "1");
  install_logger();
  install_logger();  // idempotent
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The debug line passes through its target's own directive. The next target has only the global
  // warn, so its info line is dropped and its warning kept.
  logger("ostrel_desktop_lib::gateway")->debug("detalle {}", 1);
  logger("ostrel_desktop_lib::atajo")->info("no se ve");
  logger("ostrel_desktop_lib::atajo")->warn("no se pudo registrar");
  spdlog::error("por la fachada");
  // Both captures end before a failure can be reported. Googletest prints failures on standard
  // output, where an open capture would swallow them.
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "logs on standard output";
  EXPECT_NE(out.find("DEBUG ostrel_desktop_lib::gateway: detalle 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("no se ve"), std::string::npos) << out;
  // The leading space is part of the format: WARN is padded to the five characters of DEBUG and
  // ERROR.
  EXPECT_NE(out.find(" WARN ostrel_desktop_lib::atajo: no se pudo registrar\n"), std::string::npos) << out;
  // A call through spdlog's default logger carries the target `ostrel_desktop_lib`.
  EXPECT_NE(out.find("ERROR ostrel_desktop_lib: por la fachada\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "colour codes despite NO_COLOR";
  // Asking twice for one target must give the same object, hence the comparison of raw pointers.
  EXPECT_EQ(logger("ostrel_desktop_lib::gateway").get(), logger("ostrel_desktop_lib::gateway").get());
}

}  // namespace
}  // namespace kav
