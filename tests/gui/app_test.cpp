// The real program under the test run's X server: its page, its bridge, its windows,
// one instance, the tray and the global shortcut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "kav_process.hpp"
#include "platform/script_engine_settings.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Drives the real program from outside and checks what a user or a page would see. Each test calls
// start, which launches the binary in a sandbox, connects to its automation socket and waits for
// the rendered page. From then on scripts go in through page, while the process, its log, its X
// windows and its tray menu are watched from the test's side. The program acts on its own time, so
// checks poll with a deadline where a result may come late. Hiding, showing and quitting are told
// apart by window visibility, process state, and a marker variable left in the page.
constexpr const char* kSecondInstanceLine = "segunda instancia de Kav: se muestra la que ya estaba corriendo";
// The body of a function evaluated in the page. A loaded document is not enough: the root element
// must have a child, which shows that the page's own script has run and drawn something.
constexpr const char* kPageReady =
    "return !!window.__KAV_IPC__ && document.readyState === 'complete' && !!document.getElementById('root') && "
    "document.getElementById('root').childElementCount > 0";

// Without KAV_TEST_BIN_DIR the folder is made under the current directory. A folder that already
// exists is no error, so repeated runs share it.
fs::path artifacts_dir() {
  const char* bin = std::getenv("KAV_TEST_BIN_DIR");
  fs::path dir = fs::path(bin != nullptr ? bin : ".") / "gui-artifacts";
  fs::create_directories(dir);
  return dir;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's sandbox or
// process. The members stay empty until start is called; a test that needs files on disk
// beforehand writes them into box first.
class KavApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing display gives this
    // one message instead of a row of timeouts.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
  }

  // Starts the program; `env` adds to (or overrides) the sandbox's environment.
  void start(const Json& config = Json::object(), std::map<std::string, std::string> env = {}) {
    // The configuration has to be on disk before the process is created. An empty object writes
    // nothing: a new sandbox then gives a first run, and a second start in the same sandbox keeps
    // what the first one left.
    if (!config.empty()) box.store_config(config);
    auto e = box.env();
    e["KAV_AUTOMATION_SOCKET"] = (box.runtime / "automation.sock").string();
    // Applied last, so the caller's values win over the sandbox's. The automation socket should
    // not be overridden here, because page connects to the fixed path in box.runtime.
    for (auto& [k, v] : env) e[k] = v;
    // Kept for later processes: a second instance must run with the same environment as the first
    // to find it.
    environment = e;
    kav = std::make_unique<Process>(KAV_BINARY, std::vector<std::string>{}, e, box.root / "kav.log");
    page = std::make_unique<Automation>(box.runtime / "automation.sock");
    // ASSERT macros need a function that returns void, so start hands over its result through kav
    // and page. The log is added to the failure because it is the best account of a program that
    // did not come up.
    ASSERT_TRUE(page->connect(30s)) << kav->log();
    ASSERT_TRUE(page->wait_until(kPageReady, 60s)) << kav->log();
  }

  std::unique_ptr<Process> second_start(const std::string& log_name) {
    // No arguments: the program takes none, and refuses one it does not know before it looks
    // for the running instance.
    return std::make_unique<Process>(KAV_BINARY, std::vector<std::string>{}, environment,
                                     box.root / log_name);
  }

  // Polls for a viewable window of this process with the given title and a width of 1280, the size
  // used when none is recorded. After 30 s it returns the last match even if that is not viewable;
  // with no match it records a failure and returns an empty XWindowInfo, which callers notice by
  // its id of 0.
  XWindowInfo main_window() {
    std::optional<XWindowInfo> w;
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The assignment happens inside the condition, and the short circuit keeps w from being
    // dereferenced while it is empty.
    while (!(w = x_window_titled(kav->pid(), "Kav·", 1280)) || !w->viewable) {
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(w.has_value()) << "no main window of pid " << kav->pid();
    return w.value_or(XWindowInfo{});
  }

  // Repeats the condition every 20 ms until it holds or time runs out. The condition may run many
  // times, so it must be repeatable: one that collects results has to clear them first.
  static bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline catches a change that came during the final sleep, and
    // means the condition runs at least once even with a timeout of zero.
    return condition();
  }

  // Declared first and so destroyed last: the page connection goes first, then the process, and
  // the sandbox only after both.
  Sandbox box;
  // The full environment of the latest start, with the caller's overrides already merged in.
  std::map<std::string, std::string> environment;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

// Reads the environment a process was started with. Linux does not show later setenv calls there,
// which is just what is needed to prove that a value was present at launch. An unreadable process
// gives an empty map.
std::map<std::string, std::string> environment_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::map<std::string, std::string> env;
  // Entries end in a NUL byte, not a newline. Splitting at the first equals sign keeps any others
  // in the value: A=b=c becomes A with b=c.
  for (std::string entry; std::getline(in, entry, '\0');)
    if (auto eq = entry.find('='); eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  return env;
}

}  // namespace

// The script engine reads its settings once, from the environment its web process started
// with: set any later, or only in our own process, they would silently do nothing.
TEST_F(KavApp, WebProcessesStartWithTheEngineSettingsAndKeepTheUsersOwn) {
  // One engine setting is given as the user's own, so the test can tell defaults being filled in
  // from a user's value being overwritten.
  start({}, {{"JSC_useFTLJIT", "true"}});
  std::vector<pid_t> web;
  ASSERT_TRUE(wait_for([&] {
    // The lambda runs again on each poll; without this, a process found in an earlier round would
    // be listed twice.
    web.clear();
    for (pid_t c : process_tree(kav->pid())) {
      std::ifstream comm("/proc/" + std::to_string(c) + "/comm");
      std::string name;
      std::getline(comm, name);
      // Linux cuts the name in comm to 15 characters, so the 16 of WebKitWebProcess never appear
      // whole. Comparing a 13-character prefix avoids the cut.
      if (name.rfind("WebKitWebProc", 0) == 0) web.push_back(c);
    }
    return !web.empty();
  })) << "no web process under pid " << kav->pid();
  for (pid_t pid : web) {
    const auto env = environment_of(pid);
    for (const auto& a : kav::ajustes_del_recolector()) {
      const auto given = environment.find(a.nombre);
      // A value already in the environment handed to the program takes precedence over the
      // program's own default for that setting.
      const std::string expected = given != environment.end() ? given->second : a.valor;
      // Has to be fatal: the at() below would throw on a missing key and hide which setting was
      // absent.
      ASSERT_TRUE(env.count(a.nombre)) << a.nombre << " missing in web process " << pid;
      EXPECT_EQ(env.at(a.nombre), expected) << a.nombre << " in web process " << pid;
    }
    EXPECT_EQ(env.at("JSC_useFTLJIT"), "true");
  }
}

TEST_F(KavApp, PageLoadsFromTheEmbeddedTableAndShowsTheStoredConfiguration) {
  start({{"ui", {{"locale", "en"}, {"onboarding_visto", true}, {"start_with_system_applied", true}}},
         {"workspace", {{"username", "gui-tester"}}}});
  // The page read the configuration through get_config and shows its screens in the
  // stored language: English sign-in instead of the Spanish first-run tour.
  ASSERT_TRUE(page->wait_until("return document.documentElement.lang === 'en' && "
                               "document.body.innerText.includes('Sign in') && "
                               "!document.body.innerText.includes('Cargando')",
                               30s))
      << page->eval("return document.body.innerText").dump();
  EXPECT_EQ(page->eval("return location.origin + location.pathname"), "kav://kav.localhost/index.html");
  // The configuration passed to start names no shortcut, so the third value is expected to be
  // filled in as a default.
  EXPECT_EQ(page->eval("const c = await window.__KAV_IPC__.invoke('get_config');"
                       "return [c.ui.locale, c.workspace.username, c.ui.atajo_global]"),
            Json::array({"en", "gui-tester", "CommandOrControl+Shift+Space"}));
  // The style sheet came from the table with its type and applies.
  EXPECT_EQ(page->eval("return [...document.styleSheets].filter(s => s.cssRules.length > 0).length > 0"), true);

  // Called for its wait alone: the picture below must not be taken before the window is on the
  // screen.
  main_window();
  // An animation frame callback runs before its frame is painted. Asking for a second one from
  // inside the first means at least one frame has gone by when the script returns.
  page->eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true");
  const fs::path shot = artifacts_dir() / "main-window.png";
  // Takes away the picture of an earlier run, so the size check cannot pass on an old file. It is
  // no error if there is none.
  fs::remove(shot);
  ASSERT_EQ(std::system(("import -window root " + shot.string()).c_str()), 0);
  EXPECT_GT(fs::file_size(shot), 1000u);
}

TEST_F(KavApp, AssetsAreServedWithTheirTypesAndTheSecurityPolicy) {
  start();
  // Each entry comes back as status, content type and policy, with null for a header that was not
  // sent. The style sheet and script paths are read from the page's own tags, so the test does not
  // depend on their file names.
  Json r = page->eval(R"(
    const head = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('content-type'),
                                                                   r.headers.get('content-security-policy')]; };
    const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
    const js = document.querySelector('script[type=module]').getAttribute('src');
    return { html: await head('/index.html'), root: await head('/'), css: await head(css), js: await head(js),
             png: await head('/logo.png'), missing: await head('/assets/nothing-here.js'),
             upper: await head('/INDEX.html') };)");
  EXPECT_EQ(r["html"][0], 200);
  EXPECT_EQ(r["html"][1], "text/html");
  const std::string csp = r["html"][2];
  // The nonce entry stops before its value because that changes with each load; the other entries
  // are fixed text.
  for (const char* directive : {"default-src 'self' ipc: http://ipc.localhost", "script-src 'self' 'nonce-",
                                "'wasm-unsafe-eval'", "style-src 'self' 'unsafe-inline'", "frame-src 'self' data: blob:",
                                "base-uri 'none'", "form-action 'none'", "object-src 'self' data: blob:"})
    EXPECT_THAT(csp, HasSubstr(directive));
  // Cuts out the script directive alone, since the style directive rightly holds 'unsafe-inline'.
  // From "script-src 'self'; style-src 'self'" it keeps "script-src 'self'". If no semicolon
  // follows, the length becomes huge and substr simply takes the rest.
  const std::string scripts = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) -
                                                                     csp.find("script-src"));
  EXPECT_THAT(scripts, Not(HasSubstr("unsafe-inline"))) << scripts;
  // A fresh nonce per load, carried by the page's own script element.
  Json again = page->eval("const r = await fetch('/index.html'); return [r.headers.get('content-security-policy'),"
                          " document.querySelector('script[type=module]').nonce.length]");
  EXPECT_NE(again[0], csp) << "the same nonce twice";
  // The nonce is read as a property of the element because browsers blank the attribute itself
  // once such an element is in the document.
  EXPECT_GT(again[1].get<int>(), 16);
  // The page agent documents are written into has a policy of its own and no nonce at all.
  Json agente = page->eval("const r = await fetch('/agent-document.html');"
                           "return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'),"
                           " await r.text()]");
  EXPECT_EQ(agente[0], 200);
  EXPECT_EQ(agente[1], "text/html");
  // A missing header becomes an empty string, so the checks below fail with a readable message
  // instead of an exception from the conversion.
  const std::string del_agente = agente[2].is_string() ? agente[2].get<std::string>() : "";
  // The semicolon after 'unsafe-inline' is part of the check: it shows that no further script
  // source follows.
  for (const char* directive : {"default-src 'none'", "script-src 'unsafe-inline';", "connect-src 'none'", "sandbox allow-scripts"})
    EXPECT_THAT(del_agente, HasSubstr(directive));
  // More than tidiness: when a directive carries a nonce, browsers ignore its 'unsafe-inline', and
  // the inline scripts of agent documents would stop running.
  EXPECT_THAT(del_agente, Not(HasSubstr("nonce")));
  EXPECT_THAT(agente[3].get<std::string>(), Not(HasSubstr("nonce=")));
  EXPECT_EQ(r["root"][0], 200);
  EXPECT_EQ(r["css"][1], "text/css");
  EXPECT_TRUE(r["css"][2].is_null()) << "only pages carry the policy";
  EXPECT_EQ(r["js"][1], "text/javascript");
  EXPECT_EQ(r["png"][1], "image/png");
  EXPECT_EQ(r["missing"][0], 404);
  // The lookup is case-sensitive: /index.html is served and /INDEX.html is not found.
  EXPECT_EQ(r["upper"][0], 404);
}

// Markup slipped into the page (an attribute handler, an inserted script element) does not
// run: the policy runs only the program's own scripts. The page itself goes on working.
TEST_F(KavApp, ScriptInjectedIntoThePageDoesNotRun) {
  start({{"ui", {{"locale", "en"}, {"onboarding_visto", true}, {"start_with_system_applied", true}}}});
  ASSERT_TRUE(page->wait_until("return document.body.innerText.includes('Sign in')", 30s));
  // Tries four ways in: an error handler, a click handler, an inserted script element and a
  // javascript: link. Each would leave its name in __ran. The half second of waiting is needed
  // because the image error, the link and the violation events arrive asynchronously. The raw
  // string has its own delimiter because the markup contains a parenthesis followed by a quote,
  // which would end a plain one.
  Json r = page->eval(R"js(
    window.__ran = [];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    document.body.insertAdjacentHTML('beforeend',
      '<img id="inyectada" src="data:," onerror="window.__ran.push(\'onerror\')">' +
      '<div id="boton" onclick="window.__ran.push(\'onclick\')">x</div>');
    document.getElementById('boton').click();
    const s = document.createElement('script');
    s.textContent = "window.__ran.push('script')";
    document.body.appendChild(s);
    const a = document.createElement('a');
    a.href = "javascript:window.__ran.push('address')";
    document.body.appendChild(a);
    a.click();
    await new Promise((done) => setTimeout(done, 500));
    return { ran: window.__ran, violations: violations.length,
             ipc: (await window.__KAV_IPC__.invoke('get_config')).ui.locale,
             text: document.body.innerText.includes('Sign in') };)js");
  EXPECT_EQ(r["ran"], Json::array()) << r.dump();
  // A lower bound for four attempts: what matters is that __ran stays empty, not that the engine
  // reports each attempt as its own violation.
  EXPECT_GE(r["violations"].get<int>(), 3) << r.dump();
  EXPECT_EQ(r["ipc"], "en") << "the page still reaches the native side";
  EXPECT_EQ(r["text"], true) << "the screen is still shown";
}

// The engine's own pages inside ours, such as the PDF viewer's toolbar, take their texts
// from the engine's language (navigator.language in every frame), the system's unless told:
// it follows the stored interface language from the start and each choice after it.
TEST_F(KavApp, TheEnginesOwnPagesSpeakTheInterfacesLanguage) {
  // The system language is set to a neutral one, so "eu" can only have come from the stored
  // interface language.
  start({{"ui", {{"locale", "eu"}, {"onboarding_visto", true}, {"start_with_system_applied", true}}}}, {{"LANG", "C.UTF-8"}});
  ASSERT_TRUE(page->wait_until("return document.documentElement.lang === 'eu' && !!document.querySelector('[data-idioma=es]')", 30s))
      << page->eval("return document.body.innerText").dump();
  EXPECT_EQ(page->eval("return navigator.language"), "eu");
  // The web process started with GTK's catalogue already in the stored language.
  std::vector<std::string> languages;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state;
    long ppid = 0;
    // The fields are pid, name in parentheses, state and parent pid, as in "1234 (WebKitWebProces)
    // S 1200". Entries of /proc that are not processes have no such file and are skipped when the
    // read fails. A name with a space shifts the fields, so the parent pid fails to parse and that
    // process is skipped too.
    if (!(stat >> pid >> comm >> state >> ppid) || ppid != kav->pid() || comm.find("WebKitWeb") == std::string::npos) continue;
    std::ifstream environ(e.path() / "environ");
    for (std::string var; std::getline(environ, var, '\0');)
      if (var.rfind("LANGUAGE=", 0) == 0) languages.push_back(var);
  }
  // Comparing the whole list also requires exactly one match: a second web process, or none, fails
  // here.
  EXPECT_EQ(languages, std::vector<std::string>{"LANGUAGE=eu"});

  page->eval("document.querySelector('[data-idioma=es]').click(); return true");
  ASSERT_TRUE(page->wait_until("return document.documentElement.lang === 'es'", 30s));
  // The engine's language is polled separately because it may follow the document's own lang
  // attribute a little later.
  EXPECT_TRUE(page->wait_until("return navigator.language === 'es'", 10s)) << page->eval("return navigator.language").dump();
  // A frame drawn after the choice, as a PDF preview opened then is, reads the new one.
  EXPECT_EQ(page->eval("const f = document.createElement('iframe'); f.src = 'about:blank'; document.body.appendChild(f);"
                       "const l = f.contentWindow.navigator.language; f.remove(); return l"),
            "es");
}

// A notification says who it is from as the notification server reads it: the icon's name
// and the desktop entry, and the image itself for a server that finds no installed icon.
TEST_F(KavApp, ANotificationCarriesTheProgramsIconAsTheServerReadsIt) {
  const fs::path seen = box.root / "notify.txt";
  const fs::path pid = box.root / "monitor.pid";
  // The monitor runs in the background, so the shell returns at once, and its pid goes to a file
  // because that is the only handle left for stopping it. Errors go to the same output file and so
  // show up in the failure messages.
  const std::string monitor = "dbus-monitor --session \"type='method_call',interface='org.freedesktop.Notifications',member='Notify'\" > '" +
                              seen.string() + "' 2>&1 & echo $! > '" + pid.string() + "'";
  ASSERT_EQ(std::system(monitor.c_str()), 0);
  auto read_all = [](const fs::path& f) {
    std::ifstream in(f);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The monitor names itself on the bus before it watches anything.
  ASSERT_TRUE(wait_for([&] { return read_all(seen).find("NameAcquired") != std::string::npos; }, 10s)) << read_all(seen);
  start({{"ui", {{"onboarding_visto", true}}}});
  page->eval("await window.__KAV_IPC__.invoke('window_minimize'); return true");
  // The command answers whether it showed a notification. It is repeated until it says yes, since
  // the window manager may carry out the minimising after the call has returned.
  ASSERT_TRUE(wait_for([&] {
    return page->eval("return window.__KAV_IPC__.invoke('avisar_rutina_fallida', {titulo: 'Rutina fallida', cuerpo: 'La copia de las 9:00 falló'})")
               .get<bool>();
  }, 15s)) << "no notification was shown with the window minimised";
  std::string call;
  const bool whole = wait_for([&] {
    call = read_all(seen);
    const auto at = call.find("member=Notify");
    // The file is read while the monitor is still writing it. The expiry time is the last argument
    // of Notify, so finding it after the member name means the whole call has arrived.
    return at != std::string::npos && call.find("int32 -1", at) != std::string::npos;
  }, 10s);
  // Comes before the assertion on whole, which would leave the test and the monitor still running.
  std::system(("kill $(cat '" + pid.string() + "') 2>/dev/null").c_str());
  ASSERT_TRUE(whole) << call;
  call = call.substr(call.find("member=Notify"));
  // app_name, replaces_id, app_icon, summary, body: the icon's name is the third text.
  std::vector<std::string> texts;
  // The opening word, space and quote take 8 characters, so the text starts at at + 8 and runs to
  // the next quote. The replaces_id argument prints as a number and is not collected, which leaves
  // app_name, app_icon, summary and body at indexes 0 to 3.
  for (std::size_t at = call.find("string \""); at != std::string::npos && texts.size() < 4; at = call.find("string \"", at + 1)) {
    const auto from = at + 8;
    texts.push_back(call.substr(from, call.find('"', from) - from));
  }
  ASSERT_GE(texts.size(), 4u) << call;
  EXPECT_EQ(texts[0], "Kav·") << call;
  EXPECT_EQ(texts[1], "com.vantorel.kav") << "no icon named: " << call;
  EXPECT_EQ(texts[2], "Rutina fallida") << call;
  EXPECT_THAT(call, HasSubstr("string \"desktop-entry\"")) << call;
  // The key of the image hint was renamed over the versions of the notification specification, so
  // any of its three spellings is accepted.
  EXPECT_THAT(call, ::testing::AnyOf(HasSubstr("string \"image-data\""), HasSubstr("string \"image_data\""),
                                     HasSubstr("string \"icon_data\"")))
      << "no image of the icon: " << call.substr(0, 2000);
}

TEST_F(KavApp, ClosingHidesTheWindowAndASecondStartShowsItAgain) {
  start();
  XWindowInfo main = main_window();
  ASSERT_NE(main.id, 0u);
  // A global variable lives as long as its document. Reading 42 later proves that the page was
  // neither reloaded nor replaced while the window was hidden.
  page->eval("window.__marca = 42; return true");

  ASSERT_TRUE(x_request_close(main.id));
  ASSERT_TRUE(wait_for([&] { return !x_is_viewable(main.id); })) << "the close request did not hide the window";
  EXPECT_TRUE(kav->alive());
  EXPECT_EQ(page->eval("return window.__marca"), 42) << "the page lives on behind the hidden window";

  auto second = second_start("second.log");
  auto code = second->wait(30s);
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0) << second->log();
  // Looked for in the first instance's log, not the second's: it is the running program that must
  // have received the request.
  EXPECT_TRUE(kav->wait_for_log(kSecondInstanceLine, 10s)) << kav->log();
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main.id); })) << "the running instance did not show its window";
  EXPECT_EQ(page->eval("return window.__marca"), 42);
  EXPECT_TRUE(kav->alive());
  // An instance that takes over writes this line when its automation starts; the restart test
  // relies on the same text.
  EXPECT_EQ(second->log().find("automatización activa"), std::string::npos) << "the second start became a primary";
}

TEST_F(KavApp, HelpAndVersionAnswerAndEndWithoutTouchingTheWindow) {
  start();
  XWindowInfo main = main_window();
  ASSERT_NE(main.id, 0u);
  // The class docks match to the desktop entry, and an icon of the window's own.
  std::ifstream entry(fs::path(std::getenv("KAV_SOURCE_DIR")) / "src/host/com.vantorel.kav.desktop.in");
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  // The newlines on both sides make this a match of the whole line, so a longer class name would
  // not pass.
  EXPECT_THAT(text, HasSubstr("\nStartupWMClass=com.vantorel.kav\n"));
  EXPECT_EQ(x_class(main.id), std::make_pair(std::string("com.vantorel.kav"), std::string("com.vantorel.kav")));
  EXPECT_FALSE(x_icon_sizes(main.id).empty()) << "the window carries no icon";

  // The window is hidden first so that an option wrongly passed on to the running instance would
  // be seen, by the window coming back.
  ASSERT_TRUE(x_request_close(main.id));
  ASSERT_TRUE(wait_for([&] { return !x_is_viewable(main.id); }));
  // The help cases look for the name of an option in the usage text instead of its full wording,
  // so the text can be reworded without touching the test.
  const struct {
    const char* argument;
    const char* answer;
  } cases[] = {{"--version", "Kav· " KAV_TEST_VERSION "\n"}, {"-V", "Kav· " KAV_TEST_VERSION "\n"},
               {"--help", "--version"}, {"-h", "--help"}};
  for (const auto& c : cases) {
    Process asked(KAV_BINARY, {c.argument}, environment, box.root / "asked.log");
    ASSERT_EQ(asked.wait(30s), std::optional<int>(0)) << c.argument << ": " << asked.log();
    EXPECT_THAT(asked.log(), HasSubstr(c.answer)) << c.argument;
    EXPECT_EQ(asked.log().find("segunda instancia"), std::string::npos) << c.argument << ": " << asked.log();
  }
  // An option it does not know is refused the same way: usage on the error stream, exit code 2.
  Process refused(KAV_BINARY, {"--bogus"}, environment, box.root / "refused.log");
  ASSERT_EQ(refused.wait(30s), std::optional<int>(2)) << refused.log();
  EXPECT_THAT(refused.log(), HasSubstr("--bogus"));
  EXPECT_THAT(refused.log(), HasSubstr("Uso: kav"));
  EXPECT_EQ(kav->log().find(kSecondInstanceLine), std::string::npos) << "an answered option reached the running instance";
  EXPECT_FALSE(x_is_viewable(main.id)) << "an answered option showed the window";
  EXPECT_TRUE(kav->alive());
}

TEST_F(KavApp, FramesAndForeignDocumentsCannotReachCommands) {
  // The onboarding mark is left out of the stored configuration, so it starts as false and any
  // frame that got through would turn it to true.
  start({{"ui", {{"start_with_system_applied", true}}}});
  // Each frame tries every road to the native side; the command it aims at,
  // marcar_onboarding_visto, would leave a visible mark in the configuration.
  Json r = page->eval(R"(
    const nonce = document.querySelector('script[nonce]').nonce;
    const probe = (name) => `<script nonce="${nonce}">
      const r = {};
      r.global = typeof window.__KAV_IPC__;
      try { r.parent = typeof parent.__KAV_IPC__; } catch (e) { r.parent = 'blocked'; }
      try { r.top = typeof top.__KAV_IPC__; } catch (e) { r.top = 'blocked'; }
      r.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavIpc);
      try {
        parent.document.dispatchEvent(new CustomEvent('kav-ipc:request',
          { detail: JSON.stringify({ id: 999, name: 'marcar_onboarding_visto', args: {} }) }));
        r.dispatch = 'sent';
      } catch (e) { r.dispatch = 'blocked'; }
      try { window.webkit.messageHandlers.kavIpc.postMessage('{"name":"marcar_onboarding_visto","args":{}}');
            r.post = 'sent'; } catch (e) { r.post = 'blocked'; }
      parent.postMessage({ probe: '${name}', r }, '*');
    <\/script>`;
    const results = {};
    const done = new Promise((resolve) => {
      window.addEventListener('message', (ev) => {
        if (ev.data && ev.data.probe) results[ev.data.probe] = ev.data.r;
        if (Object.keys(results).length === 3) resolve();
      });
    });
    const sandboxed = document.createElement('iframe');
    sandboxed.setAttribute('sandbox', 'allow-scripts');
    sandboxed.srcdoc = probe('srcdoc');
    document.body.appendChild(sandboxed);
    const data = document.createElement('iframe');
    data.src = 'data:text/html,' + encodeURIComponent(probe('data'));
    document.body.appendChild(data);
    const blob = document.createElement('iframe');
    blob.setAttribute('sandbox', 'allow-scripts');
    blob.src = URL.createObjectURL(new Blob([probe('blob')], { type: 'text/html' }));
    document.body.appendChild(blob);
    await done;
    return results;)");
  for (const char* frame : {"srcdoc", "data", "blob"}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(r[frame]["global"], "undefined");
    EXPECT_EQ(r[frame]["parent"], "blocked");
    EXPECT_EQ(r[frame]["top"], "blocked");
    EXPECT_EQ(r[frame]["handler"], "undefined");
    EXPECT_EQ(r[frame]["dispatch"], "blocked");
    // Posting through a handler that does not exist throws, which the probe records as blocked.
    EXPECT_EQ(r[frame]["post"], "blocked");
  }
  // The page itself still reaches the native side, and nothing ran on the frames' behalf.
  EXPECT_EQ(page->eval("return (await window.__KAV_IPC__.invoke('get_config')).ui.onboarding_visto"), false);

  // A navigation to an outside page that the user did not ask for (here a frame moving the
  // top document) is neither loaded nor handed to the system.
  const char* wander = "const f = document.createElement('iframe');"
                       "const n = document.querySelector('script[nonce]').nonce;"
                       "f.srcdoc = '<script nonce=\"' + n + '\">setTimeout(() => { top.location.href = \\\"https://example.com/%s\\\"; }, 50)"
                       "<\\/script>'; document.body.appendChild(f); return true";
  char script[512];
  std::snprintf(script, sizeof script, wander, "solo");
  page->eval(script);
  EXPECT_TRUE(kav->wait_for_log("sin gesto del usuario (https://example.com/solo)", 15s)) << kav->log();
  // Checked after the refusal has been logged: before that, the missing line would prove nothing,
  // as the attempt might not have happened yet.
  EXPECT_EQ(kav->log().find("se abre con el sistema (https://example.com/solo)"), std::string::npos);
  // The top document never becomes a data: document.
  page->eval("location.href = 'data:text/html,<p>fuera</p>'; await new Promise(r => setTimeout(r, 300)); return true");
  // A different path gives this attempt a log line of its own, which the first attempt cannot have
  // produced. That it runs at all shows the page outlived the data: navigation.
  std::snprintf(script, sizeof script, wander, "despues");
  page->eval(script);
  EXPECT_TRUE(kav->wait_for_log("sin gesto del usuario (https://example.com/despues)", 15s)) << kav->log();
  EXPECT_EQ(page->eval("return location.origin + location.pathname"), "kav://kav.localhost/index.html");
  EXPECT_EQ(page->eval("return typeof window.__KAV_IPC__"), "object");
}

TEST_F(KavApp, CallsAreAnsweredWithResultsOrTheFrameworksRejections) {
  start({{"ui", {{"start_with_system_applied", true}}}});
  // The helper returns whatever the call was rejected with, so an answer may be a plain string or
  // an object with kind and message. The text 'resolved' marks a call that should have failed and
  // did not.
  Json r = page->eval(R"(
    const ipc = window.__KAV_IPC__;
    const fail = async (name, args) => { try { await ipc.invoke(name, args); return 'resolved'; }
                                         catch (e) { return e; } };
    return {
      unknown: await fail('Get_config'),
      spaced: await fail(' get_config'),
      args: await fail('update_config', {}),
      atajo: await fail('aplicar_atajo_global', { atajo: 'Ctrl+Nope' }),
      scope: await fail('fs:read_text_file', { path: '/etc/hostname' }),
      facility: await fail('fs:no_such_thing', {}),
      file: await fail('opener:open_url', { url: 'file:///etc/passwd' }),
      script: await fail('shell:open', { path: 'javascript:alert(1)' }),
      updater: await fail('updater:check', {}),
      version: await ipc.invoke('app:version'),
      folders: await ipc.invoke('listar_carpetas_de_trabajo'),
      blank: await ipc.invoke('aplicar_atajo_global', { atajo: '   ' }),
      task: await ipc.invoke('stop_sidecar'),
      together: await Promise.all([ipc.invoke('stop_sidecar'), ipc.invoke('listar_carpetas_de_trabajo'),
                                   ipc.invoke('app:version')]),
    };)");
  EXPECT_EQ(r["unknown"], "Command Get_config not found");
  // Two spaces: one belongs to the message, the other to the requested name, which is neither
  // trimmed nor matched loosely.
  EXPECT_EQ(r["spaced"], "Command  get_config not found");
  EXPECT_EQ(r["args"], "invalid args `config` for command `update_config`: command update_config missing required key "
                       "config");
  EXPECT_EQ(r["atajo"]["kind"], "invalid_config");
  EXPECT_THAT(r["atajo"]["message"].get<std::string>(), StartsWith("invalid configuration: atajo no disponible: "));
  EXPECT_EQ(r["scope"], "ruta no permitida: el archivo no se entregó a esta ventana");
  EXPECT_THAT(r["facility"].get<std::string>(), HasSubstr("not allowed"));
  EXPECT_EQ(r["file"], "not allowed to open file:///etc/passwd");
  EXPECT_EQ(r["script"], "not allowed to open javascript:alert(1)");
  // This is the answer of a build without an update key; a build that has one would need another
  // expectation here.
  EXPECT_EQ(r["updater"], "esta compilación no tiene clave pública de actualización");
  // The version is written out here, in the combined result below and in the avatar test, and all
  // three must change along with the program's.
  EXPECT_EQ(r["version"], "0.1.42");
  EXPECT_EQ(r["folders"], Json::array());
  // A shortcut made of blanks is accepted, unlike the unknown key above, which is rejected.
  EXPECT_TRUE(r["blank"].is_null());
  // An asynchronous command answers from its task through the main loop.
  EXPECT_TRUE(r["task"].is_null());
  // Promise.all keeps the order of the calls, not of their answers, so the asynchronous command
  // stays first however late it finishes.
  EXPECT_EQ(r["together"], Json::parse(R"([null, [], "0.1.42"])"));

  // The program's own stores are no page's: neither its configuration nor the embedded
  // browser's cookies, to read or to write.
  fs::create_directories(box.data_dir() / "navegador");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // page tries to reach the file.
  std::ofstream(box.data_dir() / "navegador" / "cookies.sqlite") << "galletas";
  const Json own = {(box.data_dir() / "kav-config.json").string(),
                    (box.data_dir() / "navegador" / "cookies.sqlite").string()};
  // The list of paths is pasted in as JSON, which is also a valid JavaScript array with its
  // quoting done. Two paths with one read and one write each give four answers.
  Json t = page->eval("const ipc = window.__KAV_IPC__; const own = " + own.dump() + R"(;
    const fail = async (name, args) => { try { await ipc.invoke(name, args); return 'resolved'; }
                                         catch (e) { return e; } };
    const out = [];
    for (const path of own) {
      out.push(await fail('fs:read_file', { path }));
      out.push(await fail('fs:write_text_file', { path, contents: '{}' }));
    }
    return out;)");
  for (const auto& answer : t) EXPECT_EQ(answer, "ruta no permitida: el archivo no se entregó a esta ventana");
  std::ifstream cookies(box.data_dir() / "navegador" / "cookies.sqlite");
  // The refusal message alone would not show that nothing was written; the unchanged content does.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cookies), {}), "galletas");
}

TEST_F(KavApp, AvatarWindowOpensWhenEnabledWithItsOwnGrants) {
  start({{"ui", {{"start_with_system_applied", true}}}, {"avatar_widget", {{"enabled", true}}}});
  // start waits for the main page only, so the second window needs its own wait. The last argument
  // names the window in which the script runs.
  ASSERT_TRUE(page->wait_until("return !!window.__KAV_IPC__ && document.readyState === 'complete'", 60s,
                               "avatar-widget"));
  EXPECT_EQ(page->eval("return location.hash", "avatar-widget"), "#/avatar-widget");
  Json r = page->eval(R"(
    const ipc = window.__KAV_IPC__;
    const fail = async (name, args) => { try { await ipc.invoke(name, args); return 'resolved'; }
                                         catch (e) { return e; } };
    return { version: await ipc.invoke('app:version'), read: await fail('fs:read_text_file', { path: '/tmp/x' }),
             dialog: await fail('dialog:open', {}), config: (await ipc.invoke('get_config')).avatar_widget.enabled };)",
                      "avatar-widget");
  EXPECT_EQ(r["version"], "0.1.42");
  // The refusal names the command and the window, not the path: here the command itself is not
  // granted, while the main window may call it and is refused by path.
  EXPECT_EQ(r["read"], "fs:read_text_file not allowed on window avatar-widget");
  EXPECT_EQ(r["dialog"], "dialog:open not allowed on window avatar-widget");
  EXPECT_EQ(r["config"], true);

  std::optional<XWindowInfo> avatar;
  // Both windows have the same title, so the width of 128 is what tells the avatar from the main
  // window.
  ASSERT_TRUE(wait_for([&] { return (avatar = x_window_titled(kav->pid(), "Kav·", 128)) && avatar->viewable; }));
  EXPECT_EQ(avatar->height, 128);
  ASSERT_TRUE(x_request_close(avatar->id));
  EXPECT_TRUE(wait_for([&] { return !x_is_viewable(avatar->id); }));
  EXPECT_TRUE(kav->alive());
  EXPECT_EQ(tray_menu_labels().size(), 5u);
}

TEST_F(KavApp, TrayAndShortcutReachThePageAndSalirEndsWithZero) {
  start({{"ui", {{"start_with_system_applied", true}}}});
  // The page labels the two workspace items in its language as soon as it runs.
  ASSERT_TRUE(wait_for([] { return tray_menu_labels().size() == 5 && !tray_menu_labels()[1].empty(); }))
      << "no labelled tray menu on the session bus";
  EXPECT_EQ(tray_menu_labels(),
            (std::vector<std::string>{"Mostrar Kav·", "Abrir Espacios", "Nueva página", "Avatar flotante", "Salir"}));

  // Three listeners take the same event: one without a target, one for this window and one for the
  // avatar window. The last must stay silent, which shows that events are delivered by target.
  page->eval(R"(
    window.__ev = [];
    const ipc = window.__KAV_IPC__;
    ipc.listen('workspace:tray-request', (p) => window.__ev.push(['any', p]));
    ipc.listen('workspace:tray-request', (p) => window.__ev.push(['main', p]), { target: 'main' });
    ipc.listen('workspace:tray-request', (p) => window.__ev.push(['other', p]), { target: 'avatar-widget' });
    const off = ipc.listen('kav:atajo-global', (p) => window.__ev.push(['atajo', p]));
    await ipc.invoke('configure_workspace_tray', { openLabel: 'Abrir Espacios', newLabel: 'Nueva página' });
    return true;)");
  ASSERT_TRUE(wait_for([] { return tray_menu_labels().size() == 5 && tray_menu_labels()[1] == "Abrir Espacios"; }));
  EXPECT_EQ(tray_menu_labels()[2], "Nueva página");

  ASSERT_TRUE(tray_menu_click("Abrir Espacios"));
  ASSERT_TRUE(page->wait_until("return window.__ev.length >= 2", 15s));
  // Comparing the full list checks the order of registration too, and that the listener for the
  // other window got nothing.
  EXPECT_EQ(page->eval("return window.__ev"), Json::parse(R"([["any", null], ["main", null]])"));
  // The page's own listener took the request as the event arrived (it asks before these
  // handlers of the test run), so nothing is left for a second taker.
  EXPECT_TRUE(page->eval("return await window.__KAV_IPC__.invoke('take_workspace_tray_request')").is_null());

  // The global shortcut shows the hidden window, then tells the page.
  XWindowInfo main = main_window();
  ASSERT_TRUE(x_request_close(main.id));
  ASSERT_TRUE(wait_for([&] { return !x_is_viewable(main.id); }));
  // Without a target window xdotool sends the key as if typed on the keyboard, so a shortcut
  // grabbed for the whole display receives it. The combination is the default one, with Control
  // standing for CommandOrControl.
  ASSERT_EQ(std::system("xdotool key ctrl+shift+space"), 0);
  ASSERT_TRUE(page->wait_until("return window.__ev.some(e => e[0] === 'atajo')", 15s)) << kav->log();
  // The window manager maps the window on its own time, possibly after the event arrived.
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main.id); }));

  ASSERT_TRUE(tray_menu_click("Salir"));
  auto code = kav->wait(30s);
  ASSERT_TRUE(code.has_value()) << "Salir did not end the program";
  EXPECT_EQ(*code, 0);
}

TEST_F(KavApp, WithoutASessionBusTheInstanceLockKeepsOneInstance) {
  // The bus address points to a socket that is not there, so the two instances cannot find each
  // other over D-Bus. second_start reuses this environment, which leaves both without a bus.
  start({{"ui", {{"start_with_system_applied", true}}}},
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (box.root / "no-bus").string()}});
  XWindowInfo main = main_window();
  ASSERT_TRUE(x_request_close(main.id));
  ASSERT_TRUE(wait_for([&] { return !x_is_viewable(main.id); }));
  auto second = second_start("second.log");
  auto code = second->wait(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << second->log();
  EXPECT_TRUE(kav->wait_for_log(kSecondInstanceLine, 10s)) << kav->log();
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main.id); }));
  EXPECT_TRUE(kav->alive());
}

TEST_F(KavApp, RestartStartsTheProgramAgainInItsOwnProcess) {
  start({{"ui", {{"start_with_system_applied", true}}}});
  page->eval("window.__marca = 1; return true");
  // The program may go before its answer to this script is written: the restart races the
  // reply, so a closed connection here is one of the expected outcomes.
  try {
    // The call is not awaited, so the script returns at once and does not depend on an answer from
    // a program that is about to be replaced.
    page->eval("window.__KAV_IPC__.invoke('process:restart'); return true");
  } catch (const std::exception&) {
  }
  // The old page and its automation socket go away; the new program serves a fresh page.
  ASSERT_TRUE(kav->wait_for_log("automatización activa", 5s));
  // Both runs write to the same log, so the new program is recognised by a second occurrence of
  // the line. Starting the search one past the first keeps that one from being found again.
  const auto first = kav->log().find("automatización activa");
  ASSERT_TRUE(wait_for([&] { return kav->log().find("automatización activa", first + 1) != std::string::npos; }, 30s))
      << kav->log();
  // The old connection ended with the old program, so a new client is needed even though the
  // socket path is the same.
  page = std::make_unique<Automation>(box.runtime / "automation.sock");
  ASSERT_TRUE(page->connect(30s));
  ASSERT_TRUE(page->wait_until(kPageReady, 60s));
  // The marker set before the restart is undefined in a new document and arrives as null.
  EXPECT_TRUE(page->eval("return window.__marca").is_null());
  EXPECT_TRUE(kav->alive());
  EXPECT_TRUE(wait_for([] { return !tray_menu_labels().empty(); })) << "the new program owns the name again";
}

TEST_F(KavApp, WindowSizesAndPlacesAreKeptAcrossStarts) {
  fs::create_directories(box.data_dir());
  // Written before the program starts, with a width other than the usual 1280, so that finding a
  // window 1000 wide can only mean the record was used.
  std::ofstream(box.data_dir() / ".window-state.json")
      << R"({"main": {"x": 40, "y": 30, "width": 1000, "height": 700, "maximized": false, "visible": true}})";
  start({{"ui", {{"start_with_system_applied", true}}}});
  std::optional<XWindowInfo> main;
  ASSERT_TRUE(wait_for([&] { return (main = x_window_titled(kav->pid(), "Kav·", 1000)) && main->viewable; }))
      << "the recorded size was not restored";
  EXPECT_EQ(main->height, 700);
  EXPECT_EQ(x_origin(main->id), std::make_pair(40, 30));
  // Hidden in the tray when the program ends: recorded as such.
  ASSERT_TRUE(x_request_close(main->id));
  ASSERT_TRUE(wait_for([&] { return !x_is_viewable(main->id); }));
  // The menu may reach the bus later than the window appears, and a click needs it to be there.
  ASSERT_TRUE(wait_for([] { return !tray_menu_labels().empty(); }));
  ASSERT_TRUE(tray_menu_click("Salir"));
  ASSERT_EQ(kav->wait(30s), std::optional<int>(0));
  // Read after the process has ended, so the state written on the way out is complete.
  std::ifstream in(box.data_dir() / ".window-state.json");
  Json saved = Json::parse(in);
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["height"], 700);
  EXPECT_EQ(saved["main"]["visible"], false);
  // This key was not in the file the test wrote, so its presence shows the program saved a state
  // of its own.
  EXPECT_EQ(saved["main"]["decorated"], false);

  // Started again by the user after that hidden quit: the window shows, at its recorded place.
  start();
  std::optional<XWindowInfo> again;
  ASSERT_TRUE(wait_for([&] { return (again = x_window_titled(kav->pid(), "Kav·", 1000)) && again->viewable; }))
      << "a start after a quit from the tray showed no window";
  EXPECT_EQ(again->height, 700);
}

TEST_F(KavApp, FirstRunRegistersStartWithTheSystemAndThePageCanTurnItOff) {
  start();
  const fs::path entry = box.config / "autostart" / "com.vantorel.kav.desktop";
  // The entry is written at some point after the page is ready, hence the wait.
  ASSERT_TRUE(wait_for([&] { return fs::exists(entry); }));
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The entry must hold the resolved absolute path, because a login session does not start in the
  // directory of the tests.
  EXPECT_THAT(text, HasSubstr("Exec=" + fs::canonical(KAV_BINARY).string()));
  EXPECT_THAT(text, HasSubstr("\nIcon=com.vantorel.kav\n")) << "the login start's entry shows no icon";
  std::ifstream stored(box.data_dir() / "kav-config.json");
  // Remembers that the first-run registration has been done, so that it is not mistaken for still
  // pending once the user turns it off. Other tests store it as true beforehand.
  EXPECT_EQ(Json::parse(stored)["config"]["ui"]["start_with_system_applied"], true);
  EXPECT_EQ(page->eval("const ipc = window.__KAV_IPC__; const before = await ipc.invoke('autostart:is_enabled');"
                       "await ipc.invoke('autostart:disable');"
                       "return [before, await ipc.invoke('autostart:is_enabled')]"),
            Json::parse("[true, false]"));
  // No wait is needed: the disable call was awaited in the page, and the entry is gone by the time
  // it answers.
  EXPECT_FALSE(fs::exists(entry));
}
