// The yardstick for the desktop host benchmark: the smallest WebKitGTK program with an
// IPC channel, built from the same libraries. One window, one web view, a script
// message handler that echoes its argument, and an inline page that calls it once at
// load and then times 1000 sequential calls (20 batches of 50).
//   stdout: "first IPC answered", "paint fcp|frame <epoch ms> <navigation start, epoch ms>"
//   (first contentful paint, or the first frame where the engine has no paint timing), then "rtt median_ms=… mean_ms=…".
//   KAV_HARDWARE_ACCELERATION=never|always sets WebKit's acceleration policy.
// With --isolated the handler lives in an isolated script world and the page reaches it
// through DOM events, the way the program's bridge does; this splits the bridge's own
// cost from the rest of the program.
// With --stream COUNT MIN_MS MAX_MS WORDS it shows a column of text instead and, at each
// SIGUSR1, appends COUNT words "p0 ", "p1 "… to its last paragraph (a new one every WORDS
// words), one script evaluated from this side per word after a pause drawn between MIN_MS
// and MAX_MS, following the column's end as a chat does; it prints "stream done N" after
// the Nth stream. This is what a streamed reply costs with nothing else on the page: it is the
// lean reference, so it paints only what an append needs. No frame timer, no animation, and a
// plain scroll bar (the engine's own overlay bar fades in and out at every scroll, some thirty
// frames a second while words come; the program's lists draw a plain one too).
// At SIGUSR2 the page starts what the chat screen may not stop at rest: a countdown box whose
// text changes once a second (two counts sharing one second, as two pending actions do) and a
// focused text field whose caret blinks in a focused window. It is the floor of the chat
// screen at rest with pending actions: what the engine spends drawing only that.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>minimal</title></head>
<body><div id="root">minimal</div><script>
let next = 1;
const waiting = new Map();
document.addEventListener("relay-reply", (e) => { const r = JSON.parse(e.detail); waiting.get(r.id)(r.v); waiting.delete(r.id); });
const echo = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.echo
  ? (v) => window.webkit.messageHandlers.echo.postMessage(v)
  : (v) => new Promise((resolve) => { const id = next++; waiting.set(id, resolve);
      document.dispatchEvent(new CustomEvent("relay-request", { detail: JSON.stringify({ id, v }) })); });
// First contentful paint, as an absolute time (ms since the epoch) the benchmark can set
// against the moment it started the process.
const paint = () => {
  const fcp = performance.getEntriesByName("first-contentful-paint")[0];
  if (fcp) { echo("paint fcp " + (performance.timeOrigin + fcp.startTime) + " " + performance.timeOrigin); return true; }
  return false;
};
if (!paint()) {
  if (window.PerformanceObserver && (PerformanceObserver.supportedEntryTypes || []).includes("paint"))
    new PerformanceObserver((list, obs) => { if (paint()) obs.disconnect(); }).observe({ type: "paint", buffered: true });
  else
    requestAnimationFrame(() => requestAnimationFrame(() => echo("paint frame " + (performance.timeOrigin + performance.now()) + " " + performance.timeOrigin)));
}
(async () => {
  await echo("first");
  const t = [];
  const start = performance.now();
  for (let b = 0; b < 20; b++) {
    const a = performance.now();
    for (let i = 0; i < 50; i++) await echo("x");
    t.push((performance.now() - a) / 50);
  }
  const total = performance.now() - start;
  t.sort((x, y) => x - y);
  await echo("rtt median_ms=" + ((t[9] + t[10]) / 2) + " mean_ms=" + (total / 1000));
})();
</script></body></html>)";

// Long enough to fill the column and scroll, as a conversation in use does.
const char* kStreamPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>minimal</title><style>
html,body{margin:0;height:100%;font:15px/1.6 sans-serif}
#list{position:fixed;inset:0;overflow-y:auto}
#col{max-width:720px;margin:0 auto;padding:16px}
p{margin:0 0 12px}
::-webkit-scrollbar{width:8px;height:8px}
::-webkit-scrollbar-track{background:transparent}
::-webkit-scrollbar-thumb{background:rgba(0,0,0,.08);border-radius:4px}
</style></head><body><div id="list"><div id="col"></div></div><script>
const col = document.getElementById("col");
for (let i = 0; i < 40; i++) { const p = document.createElement("p"); p.textContent = "Un parrafo anterior de la conversacion, con unas cuantas palabras para llenar la columna. ".repeat(3); col.append(p); }
let last = document.createElement("p"); col.append(last);
const list = document.getElementById("list");
list.scrollTop = list.scrollHeight;
window.kavAppend = (word, newParagraph) => {
  last.append(word);
  if (newParagraph) { last = document.createElement("p"); col.append(last); }
  list.scrollTop = list.scrollHeight;
};
window.kavCuenta = () => {
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;right:160px;bottom:150px;width:300px;height:24px;overflow:hidden;font:13px/24px sans-serif;text-align:right";
  const field = document.createElement("textarea");
  field.style.cssText = "position:fixed;left:30%;bottom:20px;width:40%;height:60px";
  document.body.append(box, field);
  field.focus();
  const fin = performance.now() + 600000;
  const mmss = (s) => Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
  const tic = () => {
    const s = Math.max(0, Math.ceil((fin - performance.now()) / 1000));
    box.textContent = "Caduca en " + mmss(s) + " · Caduca en " + mmss(s + 40);
    setTimeout(tic, 1000 - ((fin - performance.now()) % 1000) + 5);
  };
  tic();
};
requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.echo.postMessage("paint frame " + (performance.timeOrigin + performance.now()) + " " + performance.timeOrigin)));
</script></body></html>)";

struct Stream {
  WebKitWebView* view = nullptr;
  long count = 0, min_ms = 200, max_ms = 400, words = 60;
  long next = 0;   // the word to append next
  long done = 0;   // streams finished
  bool running = false;
  std::mt19937 rng{20261224};
};
Stream g_stream;

gboolean append_next(gpointer);

void schedule_next() {
  std::uniform_int_distribution<long> pause(g_stream.min_ms, g_stream.max_ms);
  g_timeout_add(static_cast<guint>(pause(g_stream.rng)), append_next, nullptr);
}

gboolean append_next(gpointer) {
  const long i = g_stream.next++;
  const bool paragraph_end = g_stream.words > 0 && (i + 1) % g_stream.words == 0;
  const std::string script = "kavAppend('p" + std::to_string(i) + " ', " + (paragraph_end ? "true" : "false") + ")";
  webkit_web_view_evaluate_javascript(g_stream.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (g_stream.next < g_stream.count) {
    schedule_next();
  } else {
    g_stream.running = false;
    std::printf("stream done %ld\n", ++g_stream.done);
    std::fflush(stdout);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_start_stream(gpointer) {
  if (!g_stream.running && g_stream.count > 0) {
    g_stream.running = true;
    g_stream.next = 0;
    schedule_next();
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_start_countdown(gpointer) {
  webkit_web_view_evaluate_javascript(g_stream.view, "window.kavCuenta && !window.kavContando && (window.kavContando = true, kavCuenta())",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

bool g_first = true;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  if (g_first) {
    g_first = false;
    std::printf("first IPC answered\n");
    std::fflush(stdout);
  }
  if (g_str_has_prefix(text, "rtt ") || g_str_has_prefix(text, "paint ")) {
    std::printf("%s\n", text);
    std::fflush(stdout);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

}  // namespace

const char* kRelay = R"(
document.addEventListener("relay-request", (e) => {
  const r = JSON.parse(e.detail);
  window.webkit.messageHandlers.echo.postMessage(r.v).then((v) =>
    document.dispatchEvent(new CustomEvent("relay-reply", { detail: JSON.stringify({ id: r.id, v }) })));
});)";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool isolated = argc > 1 && g_strcmp0(argv[1], "--isolated") == 0;
  const bool stream = argc > 5 && g_strcmp0(argv[1], "--stream") == 0;
  if (stream) {
    g_stream.count = std::atol(argv[2]);
    g_stream.min_ms = std::max(1L, std::atol(argv[3]));
    g_stream.max_ms = std::max(g_stream.min_ms, std::atol(argv[4]));
    g_stream.words = std::atol(argv[5]);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", isolated ? "relay" : nullptr);
  if (isolated) {
    WebKitUserScript* relay = webkit_user_script_new_for_world(kRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "relay",
                                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
  }
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  // The benchmark runs both programs in the same rendering mode.
  const char* mode = g_getenv("KAV_HARDWARE_ACCELERATION");
  if (mode != nullptr)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     g_strcmp0(mode, "never") == 0
                                                         ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_stream.view = WEBKIT_WEB_VIEW(view);
  if (stream) {
    g_unix_signal_add(SIGUSR1, on_start_stream, nullptr);
    g_unix_signal_add(SIGUSR2, on_start_countdown, nullptr);
  }
  // For trials, KAVX_PAGINA (a file) stands in for the streamed column: a copy of another page
  // that defines the same window.kavAppend, to measure what that page's markup and style cost.
  const char* pagina = g_getenv("KAVX_PAGINA");
  if (stream && pagina != nullptr && *pagina != '\0') {
    gchar* uri = g_filename_to_uri(pagina, nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), stream ? kStreamPage : kPage, "http://minimal.localhost/");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
