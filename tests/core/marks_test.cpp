/*
 * Runs the commands that record what the user has already seen through a Dispatcher with the full
 * command set, and checks both the reply and what reaches the disk. The fixture takes its state
 * and data folder from one test app, so a config loaded again from that folder shows what a
 * command really saved. Where the save is made to fail, the state in memory is read instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

class Marks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = app_.services->data_dir;
    state_ = app_.state;
    dispatcher_ = std::make_unique<Dispatcher>(state_);
    register_all_commands(*dispatcher_);
  }

  std::filesystem::path stored() const { return dir_ / kConfigStoreFile; }
  AppConfig reloaded() const { return load_app_config(dir_); }

  test::TestApp app_;
  std::filesystem::path dir_;
  AppState state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(Marks, FirstRunMarksAreSetAndSavedOnce) {
  for (const char* command : {"marcar_onboarding_visto", "marcar_configuracion_inicial_vista"}) {
    // The file must be absent before the first call, so that finding it afterwards proves this
    // command wrote it.
    std::filesystem::remove(stored());
    EXPECT_EQ(dispatcher_->call(command, Json::object()).value, Json(nullptr)) << command;
    ASSERT_TRUE(std::filesystem::exists(stored())) << command;
    // already set: nothing is written again
    std::filesystem::remove(stored());
    EXPECT_TRUE(dispatcher_->call(command, Json::object()).ok);
    EXPECT_FALSE(std::filesystem::exists(stored())) << command;
  }
  dispatcher_->call("marcar_novedades_vistas", Json{{"version", "0.1.42"}});
  AppConfig cfg = reloaded();
  EXPECT_TRUE(cfg.ui.onboarding_visto);
  EXPECT_TRUE(cfg.ui.configuracion_inicial_vista);
  EXPECT_EQ(cfg.ui.novedades_vistas_hasta, "0.1.42");
}

TEST_F(Marks, ReleaseNotesMarkIsAlwaysReplacedAndNeedsItsVersion) {
  dispatcher_->call("marcar_novedades_vistas", Json{{"version", "0.2.0"}});
  // The lower version comes second on purpose: 0.2.0 followed by 0.1.0 leaves 0.1.0, so the last
  // value sent wins, not the greatest.
  dispatcher_->call("marcar_novedades_vistas", Json{{"version", "0.1.0"}});
  EXPECT_EQ(reloaded().ui.novedades_vistas_hasta, "0.1.0");
  Reply missing = dispatcher_->call("marcar_novedades_vistas", Json::object());
  EXPECT_EQ(missing.value, Json("invalid args `version` for command `marcar_novedades_vistas`: command "
                                "marcar_novedades_vistas missing required key version"));
}

TEST_F(Marks, AFailedSaveIsTheErrorAndTheMarkStaysInMemory) {
  // the data folder is a file: the store cannot be written
  std::filesystem::remove_all(dir_);
  { std::ofstream(dir_.string()) << "x"; }
  Reply r = dispatcher_->call("marcar_onboarding_visto", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "internal");
  // The change to the state is not undone when its write fails.
  EXPECT_TRUE(config_snapshot(state_).ui.onboarding_visto);
  std::filesystem::remove(dir_);
}

}  // namespace
}  // namespace kav
