// Start-up on GTK: logger, facilities in their order, the application context on an
// 8 MiB thread, one instance per user, the main window, set-up, the event loop.
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/state_setup.hpp"
#include "host/automation.hpp"
#include "host/embedded_assets.hpp"
#include "host/host.hpp"
#include "host/native_look.hpp"
#include "base/logging.hpp"
#include "host/main_thread.hpp"
#include "host/single_instance.hpp"
#include "platform/installation.hpp"
#include "platform/script_engine_settings.hpp"
#include "commands/updater/updater.hpp"

namespace kav::gtk {

namespace {

auto lib_log() { return logger(kLibLogTarget); }

// GLib, GTK and WebKit messages land in the program's logger, under their domain.
GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const char* domain = "glib";
  const char* message = "";
  for (gsize i = 0; i < n; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) domain = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) message = static_cast<const char*>(fields[i].value);
  }
  auto log = logger(domain);
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) log->error("{}", message);
  else if (level & G_LOG_LEVEL_WARNING) log->warn("{}", message);
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) log->info("{}", message);
  else log->debug("{}", message);
  return G_LOG_WRITER_HANDLED;
}

// The facilities of the desktop framework, registered in their fixed order. Those this
// platform has no implementation of say so once, at start.
void register_facilities() {
  auto log = lib_log();
  struct Facility {
    const char* name;
    const char* state;
  };
  static const Facility facilities[] = {
      {"single-instance", "GtkApplication on the session bus; lock file and socket without one"},
      {"navegacion", "navigation guard of every web view"},
      {"shell", "open (http, https, mailto, tel) with the system"},
      {"opener", "GIO default handlers; file manager over D-Bus"},
      {"dialog", "GTK file choosers and message dialogs"},
      {"fs", "read_file, read_text_file, write_text_file of files the user gave the window"},
      {"http", nullptr},
      {"notification", "libnotify (native side only)"},
      {"os", nullptr},
      {"process", "restart"},
      {"store", "JSON store files of the native side"},
      {"updater", "signed packages from the update host, installed over the program"},
      {"autostart", "XDG autostart entry"},
      {"window-state", "sizes, positions and states in .window-state.json"},
      {"global-shortcut", "keybinder (X11)"},
  };
  for (const auto& f : facilities) {
    if (f.state != nullptr) {
      log->debug("facility {}: {}", f.name, f.state);
    } else {
      // Nothing the user can act on: the page never calls these here.
      log->debug("facility {}: not available on Linux yet; its calls do nothing", f.name);
    }
  }
}

struct ContextJob {
  const assets::Table* table;
  std::unique_ptr<AppContext> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = std::make_unique<AppContext>(contexto_de_la_aplicacion(*job->table));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

AppContext context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  ContextJob job{&assets::embedded_asset_table, nullptr};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_setname_np(thread, "kav-contexto");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

struct Run {
  AppContext context;
  std::unique_ptr<Host> host;
  std::unique_ptr<InstanceLock> fallback;
  bool started = false;
  bool failed = false;
};

void start_primary(Run& run, GtkApplication* app) {
  run.started = true;
  g_application_hold(G_APPLICATION(app));
  run.host = std::make_unique<Host>(app, std::move(run.context));
  if (run.fallback) {
    Host* host = run.host.get();
    run.fallback->serve([host](std::vector<std::string> args, std::string cwd) {
      on_second_instance(*host, args, cwd);
    });
  }
  run.host->load_start_config();
  // After GTK's start, which puts its own capitalised class over one set before it.
  gdk_set_program_class(run.host->context().identifier.c_str());
  run.host->create_main_window();
  if (!run.host->setup()) {
    run.failed = true;
    g_application_quit(G_APPLICATION(app));
    return;
  }
  start_automation(*run.host);
  // This program has started: an update installed by the previous one is done.
  updater::finish_pending_install(run.host->services()->data_dir);
}

int on_command_line(GApplication* app, GApplicationCommandLine* cmd, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (!run->started) {
    start_primary(*run, GTK_APPLICATION(app));
    return 0;
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmd);
  on_second_instance(*run->host, args, cwd != nullptr ? cwd : "");
  return 0;
}

void print_usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "Uso: %s [OPCIÓN]\n"
               "Kav·, el espacio de trabajo de escritorio del agente Ostrel.\n"
               "Sin opciones abre la ventana de Kav· (o la muestra si ya está en marcha).\n"
               "\n"
               "  -h, --help       muestra esta ayuda y termina\n"
               "  -V, --version    muestra la versión y termina\n",
               program);
}

// The command line is read here, before anything starts: `--help` and `--version` are answered
// and end the program, as a desktop program's do (they must not open or bring up a window), and
// anything else is refused with the usage on the error stream and the exit code of a usage
// error. The program takes no files or addresses.
std::optional<int> answer_command_line(int argc, char** argv) {
  const std::string program =
      argc > 0 && argv[0] != nullptr ? std::filesystem::path(argv[0]).filename().string() : std::string("kav");
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") {
      if (i + 1 == argc) break;
      ++i;  // what follows is no option, and the program takes no other argument
      std::fprintf(stderr, "%s: argumento de más: %s\n", program.c_str(), argv[i]);
      print_usage(stderr, program.c_str());
      return 2;
    }
    if (a == "--help" || a == "-h" || a == "-?") {
      help = true;
    } else if (a == "--version" || a == "-V") {
      version = true;
    } else {
      const bool option = a.size() > 1 && a[0] == '-';
      std::fprintf(stderr, option ? "%s: opción desconocida: %s\n" : "%s: argumento de más: %s\n", program.c_str(), argv[i]);
      print_usage(stderr, program.c_str());
      return 2;
    }
  }
  if (help) {
    print_usage(stdout, program.c_str());
    return 0;
  }
  if (version) {
    std::printf("Kav· %s\n", KAV_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace

int run_gtk(int argc, char** argv) {
  if (auto answered = answer_command_line(argc, argv)) {
    std::fflush(stdout);
    std::fflush(stderr);
    return *answered;
  }
  // First of all: the environment is only safe to change while this is the only thread, and
  // the web processes inherit it (script_engine_settings.hpp).
  const auto ajustes = aplicar_ajustes_del_recolector([](const char* n) { return std::getenv(n); },
                                                      [](const char* n, const char* v) { setenv(n, v, 0); });
  reserve_message_language();
  install_logger();
  for (const auto& nombre : ajustes) lib_log()->debug("motor de scripts: {} puesto por el programa", nombre);
  // Before anything can replace the program file: its path as started.
  instalacion::installed_program();
  g_log_set_writer_func(glib_writer, nullptr, nullptr);
  try {
    (void)default_data_dir();
  } catch (const NoDataFolder& e) {
    lib_log()->error("{}", e.what());
    std::fprintf(stderr, "error while running Kav·: %s\n", e.what());
    return 1;
  }
  remember_main_thread();
  register_facilities();

  Run run;
  run.context = context_on_big_stack();
  // The window's class is the application's identifier, the name the desktop entry's
  // StartupWMClass gives: docks and task switchers match the window to its entry (and icon) by it.
  g_set_prgname(run.context.identifier.c_str());
  gtk_window_set_default_icon_name(run.context.identifier.c_str());

  GtkApplication* app = gtk_application_new(run.context.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &run);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &err)) {
    std::fprintf(stderr, "error while running Kav·: %s\n", err != nullptr ? err->message : "?");
    g_clear_error(&err);
    g_object_unref(app);
    return 1;
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // Another instance owns the name: hand it our arguments and end.
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
  }
  if (g_application_get_dbus_connection(G_APPLICATION(app)) == nullptr) {
    // No session bus: GApplication would let a second primary run. Our own lock decides.
    const auto data_dir = default_data_dir();
    run.fallback = InstanceLock::acquire(data_dir);
    if (!run.fallback) {
      std::vector<std::string> args(argv, argv + argc);
      std::error_code ec;
      const std::string cwd = std::filesystem::current_path(ec).string();
      InstanceLock::notify_running(data_dir, args, cwd);
      g_object_unref(app);
      return 0;
    }
  }

  int status = g_application_run(G_APPLICATION(app), argc, argv);
  int code = run.failed ? 1 : (run.host ? run.host->exit_code() : status);
  const bool restart = run.host && run.host->restart_requested();
  const auto installed = run.host ? run.host->installed_update() : std::nullopt;
  if (restart) g_application_release(G_APPLICATION(app));
  run.host.reset();
  run.fallback.reset();
  g_object_unref(app);
  if (restart) {
    // The bus name went with the application object and the lock with its holder; the
    // program now starts itself again in this process. After an update that is the new
    // program file (this process's own link names the replaced one).
    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) self = "/proc/self/exe";
    if (installed) self = installed->first;
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    execv(self.c_str(), args.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    if (installed && instalacion::restore_program(installed->second, installed->first)) {
      std::fprintf(stderr, "the previous program is back in place\n");
      execv(self.c_str(), args.data());
    }
    return 1;
  }
  return code;
}

}  // namespace kav::gtk

namespace kav {
int run(int argc, char** argv) { return gtk::run_gtk(argc, argv); }
}  // namespace kav
