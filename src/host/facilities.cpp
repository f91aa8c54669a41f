// Desktop facility calls the page makes directly ("dialog:open", "fs:read_text_file",
// …), each granted per window by the application context.
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <sodium.h>

#include "host/host.hpp"
#include "base/logging.hpp"
#include "host/main_thread.hpp"
#include "host/native_look.hpp"
#include "core/navegacion.hpp"
#include "core/page_files.hpp"

namespace kav::gtk {

namespace fs = std::filesystem;

namespace {

using Reply = std::function<void(bool, Json)>;

// A request turned down for its arguments or its scope. The handlers below catch it as a
// std::exception and send its text to the page as the error answer.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An absent key, a null and a value of another type are all refused; an empty text passes.
std::string str_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    throw Refusal(std::string("missing text argument `") + key + "`");
  return args[key].get<std::string>();
}

// Null counts as absent, so {"title": null} gives no value, while {"title": 5} is refused rather
// than ignored.
std::optional<std::string> opt_str(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::nullopt;
  if (!args[key].is_string()) throw Refusal(std::string("argument `") + key + "` must be a text");
  return args[key].get<std::string>();
}

// Unlike the text readers it does not refuse: anything but a JSON true, the text "true" included,
// reads as false.
bool flag(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::string base64(const std::string& raw) {
  // sodium's length counts the closing zero byte: three bytes of input need 4 characters and 1 for
  // the zero, so out starts at 5 and is cut to 4 below.
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// ---- dialogs --------------------------------------------------------------------

struct DialogCall {
  // One DialogCall is allocated per chooser and handed to its response signal, which frees it. The
  // host is a raw pointer and has to outlive the open dialog.
  Host* host;
  std::string window;  // the window whose dialog it is
  Reply reply;
  // Decides the shape of the answer: a list of paths or a single path.
  bool multiple = false;
};

// "*.pdf" matching "Informe.PDF" too: GTK's patterns tell letter cases apart, file names
// from cameras and other systems often come in capitals.
std::string any_case_pattern(const std::string& extension) {
  std::string out = "*.";
  for (char c : extension) {
    // Letters become a pair and the rest stays as it is: "mp3" gives "*.[mM][pP]3". The case
    // change is for ASCII alone, so the bytes of a UTF-8 letter pass through unchanged.
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower != upper) {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Each filter: {name?, extensions?, mimeTypes?}. One without a name restricts the chooser on
// its own, with no list to switch, as the web view's choosers do for a page's file field.
void add_filters(GtkFileChooser* chooser, const Json& args) {
  // Without a list of filters the chooser shows all files; entries of the wrong type within the
  // list are skipped, not refused.
  if (!args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    // Patterns and MIME types added to one filter are alternatives: a file that matches either is
    // shown. The chooser takes over the new filter's floating reference.
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& ext : f["extensions"])
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(ext.get<std::string>()).c_str());
    if (f.contains("mimeTypes") && f["mimeTypes"].is_array())
      for (const auto& type : f["mimeTypes"])
        if (type.is_string()) gtk_file_filter_add_mime_type(filter, type.get<std::string>().c_str());
    const std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
    if (name.empty()) {
      gtk_file_chooser_set_filter(chooser, filter);
      // Ends the whole list: filters after an unnamed one are not added.
      return;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Takes back ownership of the DialogCall, so it is freed on return whatever the response.
// Cancelling is not an error: the page gets success with null.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* l = files; l != nullptr; l = l->next) {
      std::string p(static_cast<char*>(l->data));
      // The pick is what gives the window the path, and it comes before the answer, so that the
      // page can name the path in an fs: call as soon as it has it.
      call->host->allow_path(call->window, p);
      paths.push_back(p);
    }
    g_slist_free_full(files, g_free);
    // With multiple set even one file comes as a list, ["/a/b.pdf"]; without it the same pick is
    // the text "/a/b.pdf".
    if (call->multiple) result = paths;
    else if (!paths.empty()) result = paths[0];
  }
  // A native chooser is not a widget that its parent window destroys; the reference from its
  // creation is ours to drop.
  g_object_unref(dialog);
  release_interface_theme();
  call->reply(true, result);
}

// Reads the arguments, which may throw, before it moves reply into the DialogCall. Until then the
// caller's catch still holds a usable reply to send the error with. When save is set, directory
// and multiple have no effect.
void show_file_dialog(Host& host, AppWindow& from, const Json& args, bool save, Reply& reply) {
  const bool directory = flag(args, "directory");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Untitled, the window would be named after the program.
  const std::string title =
      opt_str(args, "title").value_or(default_chooser_title(save ? "save" : directory ? "folder" : "open"));
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), from.gtk_window(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const bool multiple = !save && flag(args, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto def = opt_str(args, "defaultPath")) {
      fs::path p(*def);
      // "/home/u/Informe.pdf" opens the folder /home/u with Informe.pdf filled in; a bare
      // "Informe.pdf" fills in the name and leaves the folder to GTK.
      if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  add_filters(chooser, args);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here on the answer belongs to the response handler, so nothing that may throw should be
  // put after this line.
  auto* call = new DialogCall{&host, from.label(), std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The arguments are checked before the page is asked for its look, so a refusal answers at once.
void file_dialog(Host& host, AppWindow& from, const Json& args, bool save, Reply& reply) {
  (void)opt_str(args, "title");
  (void)opt_str(args, "defaultPath");
  // The lambda may run after this function has returned, so it holds copies of args and the reply,
  // but raw pointers to the host and the window, which must still exist by then.
  Host* h = &host;
  AppWindow* w = &from;
  with_page_look(from.view(), [h, w, args, save, reply = std::move(reply)]() mutable {
    try {
      show_file_dialog(*h, *w, args, save, reply);
    } catch (const std::exception& e) {
      // With no dialog shown there will be no response to release the theme, so it is released
      // here.
      release_interface_theme();
      reply(false, Json(std::string(e.what())));
    }
  });
}

// Keeps the labels next to the reply, since GTK reports a button by number and the page expects
// its text.
struct MessageCall {
  Reply reply;
  std::vector<std::string> buttons;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
  Json chosen = nullptr;
  // The response codes are the indexes given when the buttons were added: with ["Yes", "No"], a
  // click on the second gives 1 and answers "No". Closing the window gives one of GTK's own
  // negative codes, which answers null.
  if (response >= 0 && static_cast<std::size_t>(response) < call->buttons.size()) chosen = call->buttons[response];
  gtk_widget_destroy(GTK_WIDGET(dialog));
  release_interface_theme();
  call->reply(true, chosen);
}

void show_message_dialog(AppWindow& from, const Json& args, Reply& reply) {
  const std::string message = str_arg(args, "message");
  const std::string kind = opt_str(args, "kind").value_or("info");
  // A kind other than "warning" or "error" is shown as information, not refused.
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
  std::vector<std::string> buttons;
  if (args.contains("buttons") && args["buttons"].is_array())
    for (const auto& b : args["buttons"])
      if (b.is_string()) buttons.push_back(b.get<std::string>());
  // The dialog is created with no buttons of GTK's, so without this one an absent or empty list
  // would leave nothing to press.
  if (buttons.empty()) buttons.push_back("OK");
  // The message goes in as an argument of "%s", so a % in it is shown and not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(from.gtk_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", message.c_str());
  if (auto title = opt_str(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  for (std::size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
  // Last step before the dialog is shown, for the same reason as in the file chooser: the checks
  // above may still throw and need reply in the caller.
  auto* call = new MessageCall{std::move(reply), buttons};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show(dialog);
}

void message_dialog(AppWindow& from, const Json& args, Reply& reply) {
  (void)str_arg(args, "message");
  (void)opt_str(args, "kind");
  (void)opt_str(args, "title");
  AppWindow* w = &from;
  with_page_look(from.view(), [w, args, reply = std::move(reply)]() mutable {
    try {
      show_message_dialog(*w, args, reply);
    } catch (const std::exception& e) {
      release_interface_theme();
      reply(false, Json(std::string(e.what())));
    }
  });
}

// ---- opener scope ----------------------------------------------------------------

void check_openable(const std::string& url) {
  // A list of what may be opened: web addresses, mail and telephone. Any other scheme, such as
  // file:, is refused, and so is a text that does not parse as an address.
  auto a = navegacion::parse_address(url);
  if (!a || (a->scheme != "http" && a->scheme != "https" && a->scheme != "mailto" && a->scheme != "tel"))
    throw Refusal("not allowed to open " + url);
}

// Finding the handler can take a bus activation; the answer comes when the system has
// accepted or refused, without holding up the windows meanwhile.
void open_without_waiting(const std::string& url, Reply& reply) {
  // Moved to the heap because the callback runs after this function has returned; the callback
  // takes it into a unique_ptr and so frees it on both outcomes.
  auto* pending = new Reply(std::move(reply));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> r(static_cast<Reply*>(data));
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &err)) {
          (*r)(true, nullptr);
        } else {
          (*r)(false, Json(std::string(err != nullptr ? err->message : "could not open")));
          g_clear_error(&err);
        }
      },
      pending);
}

}  // namespace

// Checks the grant, then picks the call by name. Short calls answer in place; dialogs, opening an
// address and the updater take reply with them and answer later. The helpers that take it by
// reference check their arguments before moving it, so a refusal thrown by them can still be
// answered by the catch at the end.
void Host::handle_facility(AppWindow& from, const std::string& name, const Json& args, Reply reply) {
  // A window whose label has no entry is granted nothing; the answer is the same as for a name
  // missing from its set.
  auto grants = context_.grants.find(from.label());
  if (grants == context_.grants.end() || grants->second.count(name) == 0) {
    reply(false, Json(name + " not allowed on window " + from.label()));
    return;
  }
  try {
    if (name.starts_with("fs:") || name == "opener:reveal_item_in_dir") {
      // The branches below dereference path_grants without a check of their own, so a new call
      // that uses it needs a name starting with "fs:" or a mention in this condition.
      if (!services_->path_grants) throw Refusal(kPathNotGiven);
    }
    if (name == "app:version") {
      reply(true, context_.version);
    } else if (name == "process:restart") {
      request_restart();
      reply(true, nullptr);
    } else if (name == "opener:open_url" || name == "shell:open") {
      // The two names do the same, but "shell:open" carries the address in `path`.
      const std::string url = str_arg(args, name == "shell:open" ? "path" : "url");
      check_openable(url);
      open_without_waiting(url, reply);
    } else if (name == "opener:reveal_item_in_dir") {
      if (!args.contains("paths") || !args["paths"].is_array()) throw Refusal("missing argument `paths`");
      // Paths are checked and revealed one by one: if the third of three is refused, the first two
      // have already been revealed and the page still gets an error.
      for (const auto& p : args["paths"]) {
        if (!p.is_string()) throw Refusal("paths must be texts");
        services_->opener->reveal_path(
            revealable_path(*services_->path_grants, services_->data_dir, from.label(), p.get<std::string>()));
      }
      reply(true, nullptr);
    } else if (name == "dialog:open" || name == "dialog:save") {
      file_dialog(*this, from, args, name == "dialog:save", reply);
    } else if (name == "dialog:message") {
      message_dialog(from, args, reply);
    } else if (name == "fs:read_file" || name == "fs:read_text_file") {
      std::string bytes = read_given_file(*services_->path_grants, services_->data_dir, from.label(), str_arg(args, "path"));
      // The answer is JSON, whose texts must be UTF-8, so arbitrary bytes travel as base64.
      if (name == "fs:read_file") {
        reply(true, base64(bytes));
      } else {
        // Checked before the bytes go into the JSON answer as text. Given a length, GLib also
        // rejects a zero byte, so a file containing one is refused here and has to be read with
        // "fs:read_file".
        if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
          throw Refusal("the file is not UTF-8 text");
        reply(true, bytes);
      }
    } else if (name == "fs:write_text_file") {
      // Both arguments are read before the call begins, so missing contents refuse the request
      // without touching the file.
      write_given_file(*services_->path_grants, services_->data_dir, from.label(), str_arg(args, "path"),
                       str_arg(args, "contents"));
      reply(true, nullptr);
    } else if (name == "autostart:is_enabled") {
      reply(true, autostart_->is_enabled());
    } else if (name == "autostart:enable") {
      autostart_->enable();
      reply(true, nullptr);
    } else if (name == "autostart:disable") {
      autostart_->disable();
      reply(true, nullptr);
    } else if (name == "window:inner_position") {
      gint x = 0, y = 0;
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(from.gtk_window()));
      // There is no GdkWindow until the window is realized; the answer is then 0, 0.
      if (gw != nullptr) gdk_window_get_origin(gw, &x, &y);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(from.gtk_window()));
      // GDK counts in layout pixels and the page is given device pixels: an origin of 100, 50 at
      // scale 2 answers 200, 100.
      reply(true, Json{{"x", x * scale}, {"y", y * scale}});
    } else if (name == "window:scale_factor") {
      reply(true, static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(from.gtk_window()))));
    } else if (name == "window:cursor_position") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(from.gtk_window()));
      GdkSeat* seat = gdk_display_get_default_seat(display);
      gint x = 0, y = 0;
      // The position is relative to the screen's root, as the origin in "window:inner_position"
      // is, and scaled alike, so the page can subtract one from the other. Without a seat it stays
      // 0, 0.
      if (seat != nullptr) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(from.gtk_window()));
      reply(true, Json{{"x", x * scale}, {"y", y * scale}});
    } else if (name == "updater:check") {
      updater_check(std::move(reply));
    } else if (name == "updater:download_and_install") {
      updater_download_and_install(std::move(reply));
    } else {
      // Reached by a name that is granted to the window but has no branch above.
      reply(false, Json(command_not_found_text(name)));
    }
  } catch (const std::exception& e) {
    reply(false, Json(std::string(e.what())));
  }
}

}  // namespace kav::gtk
