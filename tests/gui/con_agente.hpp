#pragma once
// The fixture most GUI tests start from: the fake agent, the test configuration stored, and
// the program up with its page drawn. Header-only: KAV_BINARY is each test target's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "kav_session.hpp"

namespace kav::guitest {

class ConAgente : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box);
    box.store_config(configuracion_de_prueba(*agent));
    auto running = start_kav(KAV_BINARY, box);
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace kav::guitest
