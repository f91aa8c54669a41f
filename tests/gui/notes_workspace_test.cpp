// The notes workspace and the kanban board in the real program against the fake agent: a
// page made and edited in both editors lands as a Markdown file in the agent's exchange
// area; a task is created and moved on the agent's board; a reply becomes a task; the
// tray's "new page" opens a new page. Screenshots go to gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// Text typed into an editable element the way an input method does, so both editors see
// an ordinary edit.
constexpr const char* kTeclear =
    "const teclear = (el, texto) => { el.focus(); document.execCommand('insertText', false, texto); };";

// Fixture for the workspace and board tests. Its helpers ask the agent through the page's own IPC
// bridge, so a test can compare what the interface shows with what the agent holds. A failed
// command comes back as an empty string or an empty list instead of an error, which lets the
// helpers be polled inside wait_for until the agent catches up.
class Espacios : public ConAgente {
 protected:
  // A fatal assertion in the base SetUp only returns from that function, so the failure has to be
  // checked here before `page` is dereferenced for the login.
  void SetUp() override {
    ConAgente::SetUp();
    if (HasFatalFailure()) return;
    iniciar_sesion(*page);
  }
  std::string texto() { return texto_de(*page); }
  // The page file as the agent holds it, read back through the program's own command.
  std::string archivo(const std::string& ruta) {
    // Dumping the path as JSON yields a quoted, escaped JavaScript literal, so quotes or
    // backslashes in it cannot break the script.
    Json r = page->eval("try { return await window.__KAV_IPC__.invoke('read_exchange_file', {domain: 'notas', path: " +
                        Json(ruta).dump() + "}); } catch (e) { return null; }");
    // A failed read and an empty file both give "", so callers can only treat that result as "not
    // there yet".
    return r.is_string() ? r.get<std::string>() : std::string();
  }
  // The text of the root page file that holds `trozo` ("" when none does). A page keeps the
  // file name of its first write, so the test does not guess it.
  std::string archivo_con(const std::string& trozo) {
    // A null path lists the root; directories are skipped and the first file containing the text
    // wins. The try surrounds the whole loop, so one failed read ends the scan with null, and a
    // polling caller simply scans again.
    Json r = page->eval(
        "try { const ipc = window.__KAV_IPC__;"
        "  const lista = await ipc.invoke('list_exchange_entries', {domain: 'notas', path: null});"
        "  for (const e of lista) { if (e.is_directory) continue;"
        "    const t = await ipc.invoke('read_exchange_file', {domain: 'notas', path: e.name});"
        "    if (t.includes(" + Json(trozo).dump() + ")) return t; }"
        "  return null; } catch (e) { return null; }");
    return r.is_string() ? r.get<std::string>() : std::string();
  }
  // The error case yields an empty array, so callers can iterate or dump the result without
  // checking it first.
  Json tablero() {
    return page->eval("try { return await window.__KAV_IPC__.invoke('list_kanban_tasks'); } catch (e) { return []; }");
  }
  // The title must match exactly, while an empty `estado` accepts a task in whatever status.
  // Absent fields read as "".
  bool en_tablero(const std::string& titulo, const std::string& estado) {
    for (const auto& t : tablero())
      if (t.value("title", "") == titulo && (estado.empty() || t.value("status", "") == estado)) return true;
    return false;
  }

};

}  // namespace

// A page opens in the visual editor alone; the split view shows the Markdown beside it.
constexpr const char* kDividir =
    "const b = document.querySelector('button[aria-label=\"Alternar vista dividida\"]');"
    "if (b && b.getAttribute('aria-pressed') !== 'true') b.click(); return true";

// Follows one line of text all the way round: typed in the raw editor, seen in the visual one,
// extended there, seen back in the raw one, and finally read from the agent's file.
TEST_F(Espacios, APageEditedInBothEditorsIsAFileInTheExchangeArea) {
  page->eval("document.querySelector('[data-vista=espacios]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[role=dialog][aria-label=Espacios] [data-nueva-pagina]')", 20s))
      << texto();
  page->eval("document.querySelector('[data-nueva-pagina]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-editor=visual] .ProseMirror')", 30s)) << texto();
  // The script clicks the toggle only when it is not already pressed, so a split view that is
  // already open stays open.
  page->eval(kDividir);
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-editor=crudo] .cm-content') &&"
                               "  !!document.querySelector('[data-editor=visual] .ProseMirror')",
                               30s))
      << texto();
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('textarea[aria-label=\"Título de la página\"]'), 'Acta de la reunión');"
             "return true");
  page->eval(std::string(kTeclear) + "teclear(document.querySelector('[data-editor=crudo] .cm-content'), '- [ ] enviar el presupuesto');"
                                     "return true");
  // The next step needs this wait: it looks for the last text node in the visual editor, and with
  // no text there `ultimo` would stay null and setStart would throw.
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-editor=visual] .ProseMirror').innerText.includes('enviar el presupuesto')",
                               15s))
      << texto();
  // The caret is put by hand at the end of the last text node, so ' hoy' continues the existing
  // item: "enviar el presupuesto" becomes "enviar el presupuesto hoy". Without that, the insertion
  // point would depend on where focus left the caret.
  page->eval(std::string(kTeclear) +
             "const p = document.querySelector('[data-editor=visual] .ProseMirror');"
             "const w = document.createTreeWalker(p, NodeFilter.SHOW_TEXT); let ultimo = null;"
             "while (w.nextNode()) ultimo = w.currentNode;"
             "p.focus(); const fin = document.createRange(); fin.setStart(ultimo, ultimo.length); fin.collapse(true);"
             "const s = getSelection(); s.removeAllRanges(); s.addRange(fin);"
             "teclear(p, ' hoy');"
             "return true");
  // Looking for the two words together proves the addition joined the same line, not a new
  // paragraph.
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-editor=crudo] .cm-content').innerText.includes('presupuesto hoy')",
                               15s))
      << texto();

  std::string leido;
  // Title and body were edited separately, so an early read may hold only one of them; both must
  // appear in the same read. `leido` lives outside the lambda so that the last text read is
  // available to the failure message and the next check.
  ASSERT_TRUE(wait_for(
      [&] {
        leido = archivo_con("Acta de la reunión");
        return leido.find("titulo: Acta de la reunión") != std::string::npos &&
               leido.find("- [ ] enviar el presupuesto hoy") != std::string::npos;
      },
      30s))
      << leido << "\n" << texto() << kav->log();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the front matter has to open the file, with nothing before it.
  EXPECT_EQ(leido.rfind("---\n", 0), 0u) << leido;
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-estado-nota]').innerText === 'Guardado'", 20s)) << texto();
  screenshot(*page, "espacios-1-pagina.png");
}

TEST_F(Espacios, ATaskIsMovedOnTheBoardAndAReplyBecomesATask) {
  page->eval("document.querySelector('[data-vista=kanban]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-nueva-tarea]')", 20s)) << texto();
  // The fake board's own tasks come in with the first pull.
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-columna=done]').innerText.includes('Publicar el boletín')", 30s))
      << texto();
  page->eval("document.querySelector('[data-nueva-tarea]').click(); return true");
  // An exact title and status on the agent's side show that the click created a task there, not
  // just a card on the screen.
  ASSERT_TRUE(wait_for([&] { return en_tablero("Nueva Tarea", "todo"); }, 30s)) << tablero().dump() << kav->log();

  // The card is picked by its text because the fake board has tasks of its own.
  page->eval("const c = [...document.querySelectorAll('[data-columna=todo] [data-tarea]')]"
             "  .find(x => x.innerText.includes('Nueva Tarea'));"
             "c.querySelector('button[aria-label=\"Mover a En Progreso\"]').click(); return true");
  // The agent's status and the column differ in name: the move to "En Progreso" is stored as
  // "ready", and the card is then expected in the in_progress column.
  ASSERT_TRUE(wait_for([&] { return en_tablero("Nueva Tarea", "ready"); }, 30s)) << tablero().dump();
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-columna=in_progress]').innerText.includes('Nueva Tarea')", 20s))
      << texto();
  screenshot(*page, "espacios-2-tablero.png");
  // The board must be gone before the test goes on to the conversation and its composer.
  page->eval("[...document.querySelectorAll('[role=dialog] header button')].find(b => b.innerText.includes('Volver al chat')).click();"
             "return true");
  ASSERT_TRUE(page->wait_until("return !document.querySelector('[data-tablero]')", 20s)) << texto();

  abrir_conversacion_nueva(*page);
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('[data-composer] textarea'), 'Revisar el contrato con ACME');"
             "return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  // pop() takes the last assistant message, and its task button is what marks the reply as ready
  // to use.
  ASSERT_TRUE(page->wait_until("const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
                               "return !!r && !!r.querySelector('button[aria-label=\"Crear Tarea Kanban\"]')",
                               60s))
      << texto() << kav->log();
  // The reply's text is kept before the click, as the reference for recognising the new task's
  // title.
  const std::string respuesta =
      page->eval("return [...document.querySelectorAll('[data-rol=assistant]')].pop().innerText").get<std::string>();
  page->eval("[...document.querySelectorAll('[data-rol=assistant]')].pop()"
             "  .querySelector('button[aria-label=\"Crear Tarea Kanban\"]').click(); return true");
  // Its title is the reply's first line, cut to 50 characters.
  Json tareas;
  // The search runs from title to reply, since the title is only a piece of it. Empty titles are
  // ruled out first because an empty string is found in every text and would pass at once.
  ASSERT_TRUE(wait_for(
      [&] {
        tareas = tablero();
        for (const auto& t : tareas)
          if (t.value("title", "").size() > 0 && respuesta.find(t.value("title", "")) != std::string::npos) return true;
        return false;
      },
      30s))
      << respuesta << "\n" << tareas.dump();
  page->eval("document.querySelector('[data-vista=kanban]').click(); return true");
  ASSERT_TRUE(page->wait_until("return document.querySelectorAll('[data-columna=todo] [data-tarea]').length >= 1 &&"
                               "  [...document.querySelectorAll('[data-tarea]')].some(c => c.innerText.includes('Kav· IA'))",
                               20s))
      << texto();
  screenshot(*page, "espacios-3-tarea-desde-respuesta.png");
}

TEST_F(Espacios, TheTraysNewPageOpensANewPage) {
  // Labels are polled because the page supplies them after it starts. The size is compared first,
  // so index 2 is read only after a list of five has been seen.
  ASSERT_TRUE(wait_for([] { return tray_menu_labels().size() == 5 && tray_menu_labels()[2] == "Nueva página"; }, 30s))
      << "the page did not label the tray items";
  ASSERT_TRUE(tray_menu_click("Nueva página"));
  // The workspace opens here without its button in the page being clicked, and the untouched
  // default title shows that the page is a new one.
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[role=dialog][aria-label=Espacios] [data-pagina]') &&"
                               "  document.querySelector('textarea[aria-label=\"Título de la página\"]').value === 'Página sin título'",
                               30s))
      << texto() << kav->log();
  // The file name can be given outright because the title was never edited: "Página sin título"
  // becomes pagina-sin-titulo.md. The page reaches the agent even though nothing was typed in it.
  ASSERT_TRUE(wait_for([&] { return !archivo("pagina-sin-titulo.md").empty(); }, 30s)) << texto();
  screenshot(*page, "espacios-4-bandeja-nueva-pagina.png");
}

TEST_F(Espacios, LlevarAKavPutsThePageInTheComposer) {
  page->eval("document.querySelector('[data-vista=espacios]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[role=dialog][aria-label=Espacios] [data-nueva-pagina]')", 20s))
      << texto();
  page->eval("document.querySelector('[data-nueva-pagina]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-editor=visual] .ProseMirror')", 30s)) << texto();
  page->eval(kDividir);
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-editor=crudo] .cm-content')", 30s)) << texto();
  // This title later names the attachment: "Guion de la demo" is expected as "Guion de la
  // demo.md".
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('textarea[aria-label=\"Título de la página\"]'), 'Guion de la demo');"
             "return true");
  page->eval(std::string(kTeclear) + "teclear(document.querySelector('[data-editor=crudo] .cm-content'), '1. saludo');"
                                     "return true");
  // Seeing the text in the other editor shows that the page has taken in the edit before it is
  // sent to the chat.
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-editor=visual] .ProseMirror').innerText.includes('saludo')", 15s))
      << texto();
  // The wait that follows demands exactly one attachment, so a duplicate fails. It accepts the
  // panel's button as either removed or present with no client rects, meaning it is not rendered.
  page->eval("document.querySelector('[data-llevar-a-kav]').click(); return true");
  // The panel gives way to the chat, whose composer holds the page as a Markdown file.
  ASSERT_TRUE(page->wait_until("const c = [...document.querySelectorAll('[data-composer] [data-adjunto]')];"
                               "return c.length === 1 && c[0].innerText.includes('Guion de la demo.md') &&"
                               "  ((b) => !b || b.getClientRects().length === 0)(document.querySelector('[data-llevar-a-kav]'))",
                               30s))
      << texto() << kav->log();
  EXPECT_NE(texto().find("Nota adjuntada"), std::string::npos) << texto();
  screenshot(*page, "espacios-5-llevar-a-kav.png");
}
