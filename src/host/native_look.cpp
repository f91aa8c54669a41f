// GTK's texts come from its gettext catalogue, chosen by LANGUAGE (which glibc honours under
// any message locale but plain "C"/"POSIX"); its light or dark look from the application's
// dark-theme preference. Both are process-wide, so they follow the page that asks for a dialog
// just before the dialog is built.
#include "host/native_look.hpp"

#include <gtk/gtk.h>
#include <libintl.h>
#include <locale.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/json_limits.hpp"
#include "base/logging.hpp"
#include "app/startup.hpp"

namespace kav::gtk {

namespace {

struct Language {
  const char* config;    // the configuration's name
  const char* document;  // the page's document tag
  const char* gettext;   // the catalogue's language list
  const char* open;
  const char* save;
  const char* folder;  // the settings' "add folder" words, which open the folder chooser
};

constexpr std::array<Language, 6> kLanguages{{
    {"es", "es", "es", "Abrir archivo", "Guardar archivo", "Añadir carpeta"},
    {"ca", "ca", "ca", "Obre un fitxer", "Desa el fitxer", "Afegeix una carpeta"},
    {"gl", "gl", "gl", "Abrir ficheiro", "Gardar ficheiro", "Engadir cartafol"},
    // GTK has a Valencian catalogue; the web view's own texts exist in Catalan only.
    {"ca-valencia", "ca-ES-valencia", "ca@valencia:ca", "Obri un fitxer", "Guarda el fitxer", "Afig una carpeta"},
    {"eu", "eu", "eu", "Ireki fitxategia", "Gorde fitxategia", "Gehitu karpeta"},
    {"en", "en", "en", "Open file", "Save file", "Add folder"},
}};

const Language* find_language(std::string_view name) {
  for (const auto& l : kLanguages)
    if (name == l.config || name == l.document) return &l;
  return nullptr;
}

const Language* followed = &kLanguages[0];  // main thread only

}  // namespace

void reserve_message_language() {
  // Empty counts as unset for gettext: nothing changes until an interface language is followed.
  if (std::getenv("LANGUAGE") == nullptr) setenv("LANGUAGE", "", 0);
}

void follow_interface_language(std::string_view interface_language) {
  const Language* l = find_language(interface_language);
  if (l == nullptr) return;
  followed = l;
  const char* now = std::getenv("LANGUAGE");
  if (now != nullptr && std::strcmp(now, l->gettext) == 0) return;
  // The slot exists (reserve_message_language), so this replaces one pointer; glibc keeps
  // the old text alive for a reader that still holds it.
  setenv("LANGUAGE", l->gettext, 1);
  // Under "C" gettext ignores LANGUAGE; "C.UTF-8" keeps the same formats and reads it.
  const char* messages = setlocale(LC_MESSAGES, nullptr);
  if (messages != nullptr && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0))
    setlocale(LC_MESSAGES, "C.UTF-8");
  // gettext keeps the texts it found per locale, not per LANGUAGE: setting the domain again
  // drops them.
  textdomain(textdomain(nullptr));
}

namespace {
int theme_holds = 0;  // main thread only
}  // namespace

void release_interface_theme() {
  if (theme_holds > 0 && --theme_holds > 0) return;
  if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr)
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
}

void hold_interface_theme(bool dark) {
  ++theme_holds;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  gboolean system_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &system_dark, "gtk-theme-name", &theme, nullptr);
  // A theme named dark draws dark whatever the preference says.
  const bool named_dark = theme != nullptr && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  if ((system_dark != FALSE || named_dark) != dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

std::string default_chooser_title(std::string_view kind) {
  if (kind == "save") return followed->save;
  if (kind == "folder") return followed->folder;
  return followed->open;
}

namespace {

struct LookRead {
  std::function<void()> then;
  guint timeout = 0;
  bool done = false;
  std::optional<bool> dark;  // unknown when the page did not answer: the system's look
  void finish() {
    if (done) return;
    done = true;
    if (timeout != 0) g_source_remove(timeout);
    timeout = 0;
    if (dark) hold_interface_theme(*dark);
    else ++theme_holds;
    then();
  }
};

// The root element's language tag and whether it carries the "dark" class (the appearance code
// sets one of "dark"/"light" from the theme actually drawn, presets included).
constexpr const char* kReadLook =
    "JSON.stringify([String(document.documentElement.lang).slice(0, 32),"
    " document.documentElement.classList.contains('dark')])";

void look_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<LookRead>> held(static_cast<std::shared_ptr<LookRead>*>(data));
  LookRead& read = **held;
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (value == nullptr) {
    g_clear_error(&err);
  } else if (!read.done && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    Json look = parse_json_or_discarded(text != nullptr ? text : "");
    g_free(text);
    if (look.is_array() && look.size() == 2 && look[0].is_string() && look[1].is_boolean()) {
      follow_interface_language(look[0].get<std::string>());
      read.dark = look[1].get<bool>();
    }
  }
  if (value != nullptr) g_object_unref(value);
  read.finish();
}

}  // namespace

void with_page_look(WebKitWebView* view, std::function<void()> then) {
  if (view == nullptr) {
    ++theme_holds;
    then();
    return;
  }
  auto read = std::make_shared<LookRead>();
  read->then = std::move(then);
  // A page that does not answer (busy, gone) keeps its dialog waiting a second at most.
  auto* for_timeout = new std::shared_ptr<LookRead>(read);
  read->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 1000,
      +[](gpointer data) -> gboolean {
        auto& r = **static_cast<std::shared_ptr<LookRead>*>(data);
        r.timeout = 0;
        r.finish();
        return G_SOURCE_REMOVE;
      },
      for_timeout, +[](gpointer data) { delete static_cast<std::shared_ptr<LookRead>*>(data); });
  webkit_web_view_evaluate_javascript(view, kReadLook, -1, nullptr, nullptr, nullptr, look_read,
                                      new std::shared_ptr<LookRead>(read));
}

gboolean choose_files_for_page(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  g_object_ref(request);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  with_page_look(view, [request, parent] {
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
    // The web view's own title for its choosers, from its catalogue.
    const char* title = dgettext("WebKitGTK-4.1", multiple ? "Select Files" : "Select File");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request); filter != nullptr)
      gtk_file_chooser_set_filter(chooser, filter);
    if (const gchar* const* chosen = webkit_file_chooser_request_get_selected_files(request);
        chosen != nullptr && chosen[0] != nullptr)
      gtk_file_chooser_select_filename(chooser, chosen[0]);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* req = static_cast<WebKitFileChooserRequest*>(data);
                       GSList* files = response == GTK_RESPONSE_ACCEPT
                                           ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d))
                                           : nullptr;
                       if (files == nullptr) {
                         webkit_file_chooser_request_cancel(req);
                       } else {
                         std::vector<const gchar*> paths;
                         for (GSList* l = files; l != nullptr; l = l->next) paths.push_back(static_cast<gchar*>(l->data));
                         paths.push_back(nullptr);
                         webkit_file_chooser_request_select_files(req, paths.data());
                         g_slist_free_full(files, g_free);
                       }
                       g_object_unref(req);
                       g_object_unref(d);
                       release_interface_theme();
                     }),
                     request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return TRUE;
}

}  // namespace kav::gtk
