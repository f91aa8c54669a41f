// A large attachment through the real program against the fake agent: a file dropped on the
// window and sent from the composer, as a document (the agent's inbox) and as an image (the
// image route), for each size given (default 20 and 100 MB, decimal); then a file of the first
// size picked through the composer's "Adjuntar archivos" (its chooser answered on the keyboard),
// as a document and as an image.
//
//   attachment_upload_bench [MB ...]
//
// For each file it prints the peak resident memory of the program and of its web processes
// over what they held just before the drop (peaks reset then through /proc/PID/clear_refs),
// up to the upload's end (the turn no longer says the file is on its way: the attachment's
// own cost, which the goal is for) and, in brackets, up to the reply's end (the turn's
// showing of the stored image, read back from the agent, included),
// the bytes the fake agent received for the upload (the Content-Length of its requests: the
// file's Base64 offered to the image route, and a document the agent refused there whole to
// the inbox, plus the requests' framing) and for the run request (an image's Base64 in its
// image part, read from disk by the program as it is sent), and the time from the send to the
// run request reaching the agent. Goals: at most 32 MiB over the start for any size; bytes
// sent = those contents plus the framing, the run request of a document small. A file over the 20 MiB of an attachment is refused before
// anything is read or sent: its row shows the memory of that refusal and no bytes.
// A last row pastes a file of the first size into the composer (set KAV_ADJUNTO_SIN_PEGAR to
// leave it out): a pasted file travels to the native side as Base64 text, and the page makes
// the pasted file in its own memory first. The image rows' figure to the reply's end includes
// the user's bubble showing the stored image.
// The last line is `figures {...}` (JSON).
//
// Build it optimised like chat_soak_bench; it needs an X server and, for the chooser's keys, a
// window manager, as a GUI test's desktop has:
//   scripts/gui-session build/bench/attachment_upload_bench
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chat_bench.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<pid_t> web_processes(pid_t kav) {
  std::vector<pid_t> out;
  for (pid_t p : process_tree(kav))
    if (comm(p).rfind("WebKitWebProc", 0) == 0) out.push_back(p);
  return out;
}

// Resident memory now, and the peak since the last reset, of the program and of its web
// processes (summed).
struct Lectura {
  long programa = 0, web = 0;
};

void reset_peaks(pid_t kav) {
  for (pid_t p : process_tree(kav)) std::ofstream("/proc/" + std::to_string(p) + "/clear_refs") << "5";
}

Lectura ahora(pid_t kav) {
  Lectura l;
  l.programa = status_kib(kav, "VmRSS:");
  for (pid_t p : web_processes(kav)) l.web += status_kib(p, "VmRSS:");
  return l;
}

Lectura picos(pid_t kav) {
  Lectura l;
  l.programa = status_kib(kav, "VmHWM:");
  for (pid_t p : web_processes(kav)) l.web += status_kib(p, "VmHWM:");
  return l;
}

std::string curl(const std::string& url) {
  std::string out;
  if (FILE* f = ::popen(("curl -s " + url).c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// What the fake agent received: each request that carried a body, with its size.
Json recibido(const FakeAgentProcess& agent) {
  try {
    return Json::parse(curl("http://127.0.0.1:" + std::to_string(agent.port()) + "/__fake/recibido"));
  } catch (const std::exception&) {
    return Json::array();
  }
}

void escribir_archivo(const fs::path& p, std::uint64_t size, bool png) {
  std::mt19937_64 gen(42);
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t done = 0; done < size;) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      auto v = gen();
      std::memcpy(block.data() + i, &v, 8);
    }
    if (done == 0 && png) std::memcpy(block.data(), "\x89PNG\r\n\x1a\n", 8);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

struct Fila {
  std::string nombre;
  bool pegado = false;
  bool elegido = false;
  std::uint64_t tamano = 0;
  bool enviado = false;
  double programa_mib = 0, web_mib = 0;              // drop to the upload's end
  double turno_programa_mib = 0, turno_web_mib = 0;  // to the reply's end
  std::uint64_t subida = 0, run = 0;  // bytes the agent received
  std::string ruta_subida;
  double hasta_el_turno_s = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> megas;
  for (int i = 1; i < argc; ++i) megas.push_back(std::strtoull(argv[i], nullptr, 10));
  if (megas.empty()) megas = {20, 100};

  if (std::getenv("KAV_TEST_BIN_DIR") == nullptr) setenv("KAV_TEST_BIN_DIR", KAV_BUILD_DIR, 1);
  Sandbox box;
  // An agent whose model reads images: an image then reaches it inside the run request, as an
  // image part (one that refused it would be sent the whole payload by the chat stream).
  FakeAgentProcess agent(box, {"--con-imagenes"});
  box.store_config(configuracion_de_prueba(agent));
  auto running = start_kav(KAV_BINARY, box);
  Automation& page = *running.page;
  const pid_t kav = running.process->pid();
  iniciar_sesion(page);
  abrir_conversacion_nueva(page);

  std::vector<Fila> filas;
  int turno = 0;
  struct Caso {
    std::uint64_t mb;
    bool imagen;
    bool pegado;   // pasted into the composer instead of dropped
    bool elegido;  // picked through the composer's attach button
  };
  std::vector<Caso> casos;
  for (std::uint64_t mb : megas)
    for (bool imagen : {false, true}) casos.push_back({mb, imagen, false, false});
  for (bool imagen : {false, true}) casos.push_back({megas.front(), imagen, false, true});
  // A pasted file (or one picked in the composer's file input) still reaches the native
  // side as Base64 text: one row shows what that costs. The page makes the file in memory
  // first, which the web process's figure then holds too (a picked file lies on disk).
  if (std::getenv("KAV_ADJUNTO_SIN_PEGAR") == nullptr) casos.push_back({megas.front(), false, true, false});
  for (const Caso& caso : casos) {
    {
      const std::uint64_t mb = caso.mb;
      const bool imagen = caso.imagen;
      Fila f;
      f.tamano = mb * 1000 * 1000;
      f.pegado = caso.pegado;
      f.elegido = caso.elegido;
      f.nombre = "adjunto-" + std::to_string(mb) + "MB" + (caso.pegado ? "-pegado" : caso.elegido ? "-elegido" : "") +
                 (imagen ? ".png" : ".pdf");
      const fs::path archivo = box.home / f.nombre;
      if (!caso.pegado) escribir_archivo(archivo, f.tamano, imagen);
      // What the last turn left (its reply, an image preview of it) settles first: the start
      // is read once the program and its web processes hold still for two seconds.
      for (int i = 0; i < 30; ++i) {
        const Lectura a = ahora(kav);
        std::this_thread::sleep_for(2s);
        const Lectura b = ahora(kav);
        if (std::labs(b.programa - a.programa) < 1024 && std::labs(b.web - a.web) < 1024) break;
      }
      const std::size_t antes = recibido(agent).size();
      const Lectura inicio = ahora(kav);
      reset_peaks(kav);

      const std::string chip = "document.querySelector('[data-composer]').innerText.includes(" + js(f.nombre) + ")";
      const std::string refusal = "document.body.innerText.includes('No se pudo leer') ||"
                                  "document.body.innerText.includes('Puedes adjuntar hasta')";
      // A refusal's notice from the case before goes away first, so it is not taken for this one's.
      page.wait_until("return !(" + refusal + ")", 30s);
      if (caso.pegado) {
        page.eval("const datos = new DataTransfer();"
                  "datos.items.add(new File([new Uint8Array(" + std::to_string(f.tamano) + ")], " + js(f.nombre) +
                  ", {type: 'application/pdf'}));"
                  "document.querySelector('[data-composer] textarea').dispatchEvent("
                  "  new ClipboardEvent('paste', {clipboardData: datos, bubbles: true, cancelable: true}));"
                  "return true");
      } else if (caso.elegido) {
        try {
          clic_real(page, kav, "document.querySelector('[data-composer] button[aria-label=\"M\u00e1s opciones\"]')");
          page.wait_until("return !!document.querySelector('[role=menu] [role=menuitem]')", 10s);
          clic_real(page, kav, "[...document.querySelectorAll('[role=menu] [role=menuitem]')]"
                               ".find(b => b.innerText.includes('Adjuntar archivos'))");
          elegir_en_selector(page, kav, archivo);
        } catch (const std::exception& e) {
          std::cerr << "attachment_upload_bench: picking " << f.nombre << " failed: " << e.what() << "\n";
          return 1;
        }
      } else {
        page.drop_files({archivo.string()});
      }
      if (!page.wait_until("return " + chip + " || " + refusal, 60s)) {
        std::cerr << "attachment_upload_bench: adding " << f.nombre << " showed nothing; page:\n"
                  << texto_de(page).substr(0, 2000) << "\n";
        return 1;
      }
      f.enviado = page.eval("return " + chip).get<bool>();
      if (f.enviado) {
        const auto t0 = Steady::now();
        enviar(page, "Mira el archivo " + std::to_string(++turno));
        // The turn says the file is on its way until the agent has it; once it has, the turn's
        // own bubble may show the stored image, which is the reply's showing, not the upload.
        const std::string subiendo = "document.body.innerText.includes('Subiendo')";
        page.wait_until("return " + subiendo + " || document.querySelectorAll('[data-rol=user]').length >= " +
                            std::to_string(turno),
                        60s);
        if (!page.wait_until("return !" + subiendo, 300s)) {
          std::cerr << "attachment_upload_bench: the upload of " << f.nombre << " did not end\n";
          return 1;
        }
        // The attachment's own cost: from the drop to the agent having the file.
        const Lectura pico = picos(kav);
        f.programa_mib = (pico.programa - inicio.programa) / 1024.0;
        f.web_mib = (pico.web - inicio.web) / 1024.0;
        // The turn reaches the agent with its run request, after the upload.
        bool llego = false;
        while (!llego && Steady::now() - t0 < 300s) {
          const Json r = recibido(agent);
          for (std::size_t i = antes; i < r.size(); ++i) llego |= r[i]["peticion"] == "POST /v1/runs";
          if (!llego) std::this_thread::sleep_for(100ms);
        }
        f.hasta_el_turno_s = std::chrono::duration<double>(Steady::now() - t0).count();
        esperar_fin(page, 120s);
        // The whole turn, the reply and what it shows included.
        std::this_thread::sleep_for(2s);
        const Lectura fin = picos(kav);
        f.turno_programa_mib = (fin.programa - inicio.programa) / 1024.0;
        f.turno_web_mib = (fin.web - inicio.web) / 1024.0;
      } else {
        // The refusal's notice goes away by itself; nothing of the file stays in the composer.
        std::this_thread::sleep_for(1s);
        const Lectura pico = picos(kav);
        f.programa_mib = f.turno_programa_mib = (pico.programa - inicio.programa) / 1024.0;
        f.web_mib = f.turno_web_mib = (pico.web - inicio.web) / 1024.0;
      }
      const Json todo = recibido(agent);
      for (std::size_t i = antes; i < todo.size(); ++i) {
        const std::string p = todo[i]["peticion"];
        const std::uint64_t b = todo[i]["bytes"];
        if (p == "POST /api/files/upload-stream" || p == "POST /api/chat/image-upload") {
          f.subida += b;
          f.ruta_subida = p.substr(5);
        } else if (p == "POST /v1/runs") {
          f.run += b;
        }
      }
      filas.push_back(f);
      if (!caso.pegado) fs::remove(archivo);
    }
  }

  Json figuras = Json::array();
  bool metas = true;
  std::printf("peak memory over the start (MiB) from the drop to the upload's end, and [to the reply's end]\n");
  std::printf("%-20s %10s %8s %16s %16s %10s %6s %7s\n", "file", "bytes", "sent", "program", "web", "upload B",
              "run B", "turn s");
  for (const auto& f : filas) {
    std::printf("%-20s %10llu %8s %7.1f [%6.1f] %7.1f [%6.1f] %10llu %6llu %7.2f  %s\n", f.nombre.c_str(),
                static_cast<unsigned long long>(f.tamano), f.enviado ? "yes" : "refused", f.programa_mib,
                f.turno_programa_mib, f.web_mib, f.turno_web_mib, static_cast<unsigned long long>(f.subida),
                static_cast<unsigned long long>(f.run), f.hasta_el_turno_s, f.ruta_subida.c_str());
    const bool imagen = f.nombre.ends_with(".png");
    // Every file is offered to the image route first, as Base64; this agent keeps that route
    // for images, so a document goes to the inbox after that, whole.
    const std::uint64_t base64 = (f.tamano + 2) / 3 * 4;
    const std::uint64_t contenido = imagen ? base64 : base64 + f.tamano;
    const bool memoria = f.programa_mib <= 32 && f.web_mib <= 32;
    // The run request carries an image's Base64 once, in its image part, and nothing of a document.
    const bool run_ok = !f.enviado || (imagen ? f.run >= base64 && f.run <= base64 + 2048 : f.run <= 2048);
    const bool bytes = !f.enviado ? f.subida == 0 : f.subida >= contenido && f.subida <= contenido + 2048 && run_ok;
    // The goals are for the file the user gave by its path (dropped or picked); a pasted one
    // is told apart.
    if (!f.pegado) metas &= memoria && bytes;
    figuras.push_back({{"file", f.nombre},
                       {"size", f.tamano},
                       {"sent", f.enviado},
                       {"pasted", f.pegado},
                       {"picked", f.elegido},
                       {"program_peak_over_start_mib", f.programa_mib},
                       {"web_peak_over_start_mib", f.web_mib},
                       {"program_peak_over_start_to_reply_end_mib", f.turno_programa_mib},
                       {"web_peak_over_start_to_reply_end_mib", f.turno_web_mib},
                       {"upload_bytes", f.subida},
                       {"upload_framing_bytes", f.enviado ? static_cast<long long>(f.subida - contenido) : 0},
                       {"run_request_bytes", f.run},
                       {"send_to_turn_seconds", f.hasta_el_turno_s},
                       {"memory_goal_met", memoria},
                       {"bytes_goal_met", bytes}});
  }
  std::printf("goals: at most 32 MiB over the start for the program and the web processes; upload bytes = the "
              "file's Base64 offered to the image route (and, for a document it refused, the file to the inbox) plus "
              "at most 2 KiB of framing; the run request an image's Base64 once plus at most 2 KiB, a document's at "
              "most 2 KiB: %s\n",
              metas ? "met" : "NOT met");
  std::printf("figures %s\n", Json{{"files", figuras}, {"goals_met", metas}}.dump().c_str());
  running.process->terminate();
  return metas ? 0 : 3;
}
