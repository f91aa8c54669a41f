#pragma once
// GTK's own dialogs (file choosers, message boxes, the web view's menus) in the language and
// the light or dark look of the interface around them, instead of the session's locale and
// the system theme: a Spanish page over "C.UTF-8" must not open an English chooser, and a
// dark page no light one.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace kav::gtk {

// Called while the process is still its only thread: gives LANGUAGE a place in the
// environment, so that following the interface later replaces a value instead of growing the
// environment under threads that may be reading it.
void reserve_message_language();

// GTK's catalogue texts from now on in that language (unknown languages change nothing).
void follow_interface_language(std::string_view interface_language);
// GTK's dialogs dark or light while at least one dialog holds the look (each hold is released once
// its dialog closes); when that is the system's own choice nothing is overridden. The preference
// is process-wide and the web view's colour-scheme query reads it too, so it is given back to the
// system as soon as no dialog is open: a page turned to "auto" later must see the system's choice.
void hold_interface_theme(bool dark);
void release_interface_theme();

// Reads the language and the darkness the page of `view` shows right now, follows both and
// then runs `then`, once: also when the page cannot answer (after at most a second). `then`
// opens a dialog, whose closing (or failing to open) calls release_interface_theme() once.
void with_page_look(WebKitWebView* view, std::function<void()> then);

// "run-file-chooser" of an interface web view (a file field of the page): the chooser opens
// once GTK follows the page's look, as the program's own choosers do. Always handled.
gboolean choose_files_for_page(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer);

// The title of a chooser the page gave none ("open", "save", "folder"), in the language
// followed last.
std::string default_chooser_title(std::string_view kind);

}  // namespace kav::gtk
