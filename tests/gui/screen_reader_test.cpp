// What a screen reader is given of the real program: its accessibility tree over AT-SPI, read
// by `atspi_arbol.py` from outside the program as an assistive technology reads it. The
// program runs with the accessibility bridge on and its own accessibility bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// Runs the tree reader with `args` and answers its JSON (null when it printed none).
Json leer_arbol(const std::string& args) {
  const char* fuente = std::getenv("KAV_SOURCE_DIR");
  // Without KAV_SOURCE_DIR the script is looked for from the current directory.
  const std::string script = std::string(fuente ? fuente : ".") + "/tests/gui/atspi_arbol.py";
  std::string salida;
  // Error output is merged in, so a Python traceback ends up in the text returned to the caller.
  // The time limit ends a reader that hangs, which would otherwise keep the loop below waiting for
  // the end of the pipe.
  if (FILE* p = popen(fmt::format("timeout 60 /usr/bin/python3 '{}' {} 2>&1", script, args).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) salida.append(buf, n);
    pclose(p);
  }
  // Warnings may come before the JSON, so parsing starts at the last line that opens with a brace.
  // With "warning\n{...}" the newline is at 7 and the JSON is taken from 8. With no such line the
  // whole output is tried.
  const auto llave = salida.rfind("\n{");
  const std::string json = llave == std::string::npos ? salida : salida.substr(llave + 1);
  auto r = Json::parse(json, nullptr, false);
  // Parsing does not throw; text that is not JSON comes back as an object with the raw output
  // under "error". Callers then find no "halladas", try again, and can print the reason.
  if (r.is_discarded()) return Json{{"error", salida}};
  return r;
}

class LectorDePantalla : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    // The agent comes first because the configuration is built from it, and the configuration must
    // be stored before the program starts.
    agent = std::make_unique<FakeAgentProcess>(box);
    box.store_config(configuracion_de_prueba(*agent));
    // The bridge on, as on a desktop where a screen reader runs.
    auto running = start_kav(KAV_BINARY, box, {{"NO_AT_BRIDGE", "0"}, {"GTK_A11Y", "atspi"}});
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

TEST_F(LectorDePantalla, TheMessageListIsAListOfItsMessages) {
  iniciar_sesion(*page);
  page->eval("document.querySelector('[data-sesion=\"20251210_160000_dk03\"]').click(); return true");
  ASSERT_TRUE(page->wait_until("const l = document.querySelector('[data-lista-mensajes]');"
                               "return !!l && l.innerText.includes('Recibido, lo archivo con la factura F-2025-318.')",
                               30s))
      << texto_de(*page);
  const int en_pagina = page->eval("return document.querySelectorAll('[data-lista-mensajes] [role=listitem]').length").get<int>();
  // With more than one message on the page, the count compared at the end cannot agree by both
  // sides being empty.
  ASSERT_GT(en_pagina, 1);

  // The tree comes over the bus a moment after the page drew it.
  Json arbol;
  // Each attempt runs the reader again and replaces the previous tree.
  const bool hallada = wait_for([&] {
    arbol = leer_arbol("'Mensajes de la conversación'");
    return arbol.contains("halladas") && !arbol["halladas"].empty();
  }, 30s);
  if (!hallada) {
    // The full tree is read only after the search has failed, to show what was exposed instead.
    const Json volcado = leer_arbol("--volcar");
    FAIL() << "no accessible named \"Mensajes de la conversación\": " << arbol.dump() << "\n" << volcado.dump();
  }
  ASSERT_EQ(arbol["halladas"].size(), 1u) << arbol.dump();
  const Json& lista = arbol["halladas"][0];
  EXPECT_EQ(lista["rol"], "list") << arbol.dump();
  EXPECT_EQ(lista["elementos"].get<int>(), en_pagina) << arbol.dump();
}

TEST_F(LectorDePantalla, AConversationRowIsNamedByItsTitleAndDescribedOnce) {
  iniciar_sesion(*page);
  const std::string titulo = "Facturas de noviembre";
  ASSERT_TRUE(page->wait_until("return [...document.querySelectorAll('[data-sesion] [data-titulo]')].some(t => t.innerText === " +
                               Json(titulo).dump() + ")", 30s)) << texto_de(*page);
  // The time and the row's text are taken in one script, so both describe the same moment.
  const Json fila = page->eval(
      "const f = [...document.querySelectorAll('[data-sesion]')].find(f => f.querySelector('[data-titulo]').innerText === " +
      Json(titulo).dump() + "); return {hace: f.querySelector('[data-hace]').innerText.trim(), todo: f.innerText}");
  const std::string hace = fila["hace"].get<std::string>();
  // An empty time would be found in any description, making the check that it is present
  // meaningless.
  ASSERT_FALSE(hace.empty());

  Json arbol;
  // Text nodes may carry the same title as their row, so those roles are left out. The lambda sees
  // the latest tree by reference, and an error object gives an empty list.
  const auto filas = [&] {
    Json r = Json::array();
    for (const auto& h : arbol.value("halladas", Json::array()))
      if (h["rol"] != "label" && h["rol"] != "static" && h["rol"] != "text") r.push_back(h);
    return r;
  };
  const bool hallada = wait_for([&] {
    arbol = leer_arbol(fmt::format("'{}'", titulo));
    return !filas().empty();
  }, 30s);
  ASSERT_TRUE(hallada) << "no row named just \"" << titulo << "\" (its text: " << fila["todo"].get<std::string>() << "): " << arbol.dump();
  const std::string descripcion = filas()[0]["descripcion"].get<std::string>();
  EXPECT_NE(descripcion.find(hace), std::string::npos) << descripcion;
  // Equal first and last positions mean a single occurrence. In "hace 2 h, hace 2 h" they would be
  // 0 and 10.
  EXPECT_EQ(descripcion.find(hace), descripcion.rfind(hace)) << "the time is read twice: " << descripcion;
  // The title is already the row's name, so repeating it in the description would have it read
  // twice.
  EXPECT_EQ(descripcion.find(titulo), std::string::npos) << descripcion;
}

}  // namespace
