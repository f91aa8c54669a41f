#pragma once
// The fixture most GUI tests start from: the fake agent, the test configuration stored, and
// the program up with its page drawn. Header-only: KAV_BINARY is each test target's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kav_session.hpp"

namespace kav::guitest {

class ConAgente : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    preparar();
    agent = std::make_unique<FakeAgentProcess>(box, argumentos_del_agente());
    box.store_config(configuracion_de_prueba(*agent, configuracion_extra()));
    arrancar();
  }

  // For a suite that sets the sandbox up first, or whose agent or configuration differ.
  virtual void preparar() {}
  virtual std::vector<std::string> argumentos_del_agente() const { return {}; }
  virtual Json configuracion_extra() const { return Json::object(); }

  // Starts the program in the sandbox (again, after a quit).
  void arrancar() {
    auto running = start_kav(KAV_BINARY, box);
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  std::string texto() { return texto_de(*page); }
  bool pagina(const std::string& condicion, std::chrono::milliseconds limite = std::chrono::seconds(30)) {
    return page->wait_until(condicion, limite);
  }
  void clic(const std::string& selector) {
    page->eval("document.querySelector(" + Json(selector).dump() + ").click(); return true");
  }
  // From the vault's list: "Añadir credencial", "API", and the form filled in (not sent).
  void rellenar_credencial_api(const std::string& nombre, const std::string& clave, const std::string& endpoint) {
    clic("[data-accion=anadir]");
    ASSERT_TRUE(pagina("return !!document.querySelector('[data-tipo=api]')"));
    clic("[data-tipo=api]");
    ASSERT_TRUE(pagina("return !!document.querySelector('form[data-formulario=api]')"));
    page->eval(std::string(kEscribir) + "const f = n => document.querySelector(`form[data-formulario=api] input[name=${n}]`);" +
               "escribir(f('name'), " + Json(nombre).dump() + "); escribir(f('api_key'), " + Json(clave).dump() + ");" +
               "escribir(f('endpoint'), " + Json(endpoint).dump() + "); return true");
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace kav::guitest
