// The first run of the real program against the fake agent: the tour, slide by slide, then
// the sign-in screen; a refused password told in the screen's own words; the agent's user
// signed in through the form and the chat reached. Each step leaves a screenshot in
// gui-artifacts/. The screens are read through the page (its DOM and location), not pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "fake_agent_auth.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// The sign-in screen's words for refused credentials: the toast's title, and the sentence
// shown in the toast and under the form.
constexpr const char* kRefusedTitle = "Error de autenticación";
constexpr const char* kRefusedText = "Verifica tu usuario y contraseña";

// Index of the tour's current slide (its dot is the one marked current), or -1.
constexpr const char* kCurrentSlide =
    "[...document.querySelectorAll('[data-pantalla=onboarding] button[aria-current]')]"
    "  .findIndex(d => d.getAttribute('aria-current') === 'true')";

// The tour's main button ("Continuar", or "Empezar" on the last slide).
constexpr const char* kMainButton =
    "const main = [...document.querySelectorAll('[data-pantalla=onboarding] button')]"
    "  .find(b => ['Continuar', 'Empezar'].includes(b.textContent.trim()));";

constexpr const char* kLoginForm =
    "return location.hash === '#/login' && !document.querySelector('[data-pantalla=onboarding]') &&"
    "  !!document.querySelector('[data-pantalla=login] input[name=username]') &&"
    "  !!document.querySelector('[data-pantalla=login] input[name=password]')";

class TourYLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box);
    // A first run: the data folder holds nothing but the connection to the fake agent (the
    // built-in one points at the maker's server) and no runtime start; every other setting,
    // the tour's and the first-use wizard's marks included, is the program's default.
    box.store_config({{"gateway", agent->gateway_config()}, {"runtime", {{"auto_launch", false}}}});
  }

  void start(const std::string& log_name = "kav.log") {
    auto running = start_kav(KAV_BINARY, box, {}, log_name);
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }

  // Fills the sign-in form and submits it with its own button.
  void sign_in(const std::string& user, const std::string& password) {
    page->eval(std::string(kEscribir) + "const form = document.querySelector('[data-pantalla=login] form');"
               "escribir(form.querySelector('input[name=username]'), " + Json(user).dump() + ");"
               "escribir(form.querySelector('input[name=password]'), " + Json(password).dump() + ");"
               "return true");
    // React has taken the typed values before the button is pressed.
    ASSERT_TRUE(page->wait_until("const f = document.querySelector('[data-pantalla=login] form');"
                                 "return f.querySelector('input[name=username]').value === " + Json(user).dump() +
                                     " && f.querySelector('input[name=password]').value === " +
                                     Json(password).dump() +
                                     " && f.querySelector('button[type=submit]').textContent.trim() === "
                                     "'Iniciar sesión' && !f.querySelector('button[type=submit]').disabled",
                                 10s))
        << texto();
    page->eval("document.querySelector('[data-pantalla=login] form button[type=submit]').click(); return true");
  }

  // The stored configuration file, as the program last wrote it.
  Json stored_config() {
    std::ifstream in(box.data_dir() / "kav-config.json");
    return Json::parse(in, nullptr, false);
  }

  bool stored_tour_seen(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const Json c = stored_config();
      if (!c.is_discarded() && c.contains("config") && c["config"].contains("ui") &&
          c["config"]["ui"].value("onboarding_visto", false))
        return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace

TEST_F(TourYLogin, FirstRunWalksTheTourThenARefusedPasswordThenSignsInAndReachesChat) {
  start();

  // 1. The tour, instead of everything else, before sign-in.
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=onboarding] [data-receta]')", 30s))
      << texto() << kav->log();
  EXPECT_EQ(page->eval("return !!document.querySelector('[data-pantalla=login], [data-pantalla=chat]')"), false);
  const int slides = page->eval("return document.querySelectorAll('[data-pantalla=onboarding] button[aria-current]')"
                                ".length")
                         .get<int>();
  ASSERT_GT(slides, 0) << texto();

  // Walked slide by slide with the main button; each slide is its own example task.
  std::set<std::string> seen;
  std::string previous;
  for (int i = 0; i < slides; ++i) {
    const std::string i_text = std::to_string(i);
    // The slide is settled: its dot is current, the previous slide has left (it leaves
    // before the next one comes in) and this one has finished coming in.
    ASSERT_TRUE(page->wait_until(std::string("const r = document.querySelectorAll('[data-pantalla=onboarding] [data-receta]');"
                                             "return ") +
                                     kCurrentSlide + " === " + i_text +
                                     " && r.length === 1 && r[0].dataset.receta !== " + Json(previous).dump() +
                                     " && getComputedStyle(r[0].parentElement).opacity === '1'",
                                 15s))
        << "slide " << i << ": " << texto();
    const std::string receta =
        page->eval("return document.querySelector('[data-pantalla=onboarding] [data-receta]').dataset.receta")
            .get<std::string>();
    previous = receta;
    EXPECT_TRUE(seen.insert(receta).second) << "slide " << i << " repeats " << receta;
    EXPECT_EQ(page->eval(std::string(kMainButton) + "return main ? main.textContent.trim() : null"),
              i + 1 < slides ? "Continuar" : "Empezar");
    ASSERT_NO_THROW(screenshot(*page, "tour-1-recorrido-" + std::to_string(i + 1) + ".png"));
    page->eval(std::string(kMainButton) + "main.click(); return true");
  }

  // 2. The end of the tour leads to the sign-in screen, and the program keeps it seen.
  ASSERT_TRUE(page->wait_until(kLoginForm, 30s)) << texto();
  EXPECT_EQ(page->eval("return location.hash"), "#/login");
  ASSERT_TRUE(page->wait_until("const c = await window.__KAV_IPC__.invoke('get_config'); return c.ui.onboarding_visto",
                               10s));
  EXPECT_TRUE(stored_tour_seen(10s)) << stored_config().dump();
  ASSERT_NO_THROW(screenshot(*page, "tour-2-inicio-sesion.png"));

  // 3. A wrong password for the agent's user: refused in the screen's words, still on "/login".
  sign_in(kav::test::kFakeUsername, "no-es-la-clave");
  ASSERT_TRUE(page->wait_until(std::string("const e = document.querySelector('[data-pantalla=login] [data-error-login]');"
                                           "return !!e && e.textContent.trim() === '") +
                                   kRefusedText + "'",
                               30s))
      << texto() << kav->log();
  EXPECT_EQ(page->eval(std::string("return [...document.querySelectorAll('[role=alert][data-variant=error]')].some(t =>"
                                   "  t.textContent.includes('") +
                       kRefusedTitle + "') && t.textContent.includes('" + kRefusedText + "'))"),
            true)
      << texto();
  EXPECT_EQ(page->eval("return location.hash"), "#/login");
  EXPECT_EQ(page->eval("return !!document.querySelector('[data-pantalla=chat]')"), false);
  ASSERT_NO_THROW(screenshot(*page, "tour-3-clave-incorrecta.png"));

  // 4. The right password: the chat of the signed-in user.
  sign_in(kav::test::kFakeUsername, kav::test::kFakePassword);
  ASSERT_TRUE(page->wait_until("const u = document.querySelector('[data-pantalla=chat] [data-usuario]');"
                               "return location.hash === '#/chat' && !document.querySelector('[data-pantalla=login]') &&"
                               "  !!u && u.textContent.trim() === " +
                                   Json(kav::test::kFakeUsername).dump(),
                               60s))
      << page->eval("return location.hash").dump() << texto() << kav->log();
  EXPECT_EQ(page->eval("return document.querySelector('[data-error-login]') === null"), true);
  ASSERT_NO_THROW(screenshot(*page, "tour-4-chat.png"));
}

TEST_F(TourYLogin, ASkippedTourIsNotShownAgainOnTheNextStart) {
  start();
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=onboarding] [data-receta]')", 30s))
      << texto() << kav->log();
  page->eval("[...document.querySelectorAll('[data-pantalla=onboarding] button')]"
             "  .find(b => b.textContent.trim() === 'Omitir').click(); return true");
  ASSERT_TRUE(page->wait_until(kLoginForm, 30s)) << texto();
  ASSERT_TRUE(stored_tour_seen(10s)) << stored_config().dump();

  kav->terminate();
  ASSERT_TRUE(kav->wait(30s).has_value()) << "the program did not end";
  page.reset();
  std::filesystem::remove(box.runtime / "automation.sock");

  start("kav-2.log");
  ASSERT_TRUE(page->wait_until(kLoginForm, 30s)) << texto() << kav->log();
  EXPECT_EQ(page->eval("return !!document.querySelector('[data-pantalla=onboarding]')"), false);
  ASSERT_NO_THROW(screenshot(*page, "tour-5-segundo-arranque.png"));
}
