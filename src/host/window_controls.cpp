// What the page's own title bar asks of its window (the windows have no system frame),
// and the hand-over of window work from command threads to the GTK main loop.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "host/host.hpp"
#include "base/logging.hpp"
#include "host/main_thread.hpp"

namespace kav::gtk {

void AppWindow::minimize() { gtk_window_iconify(window_); }

bool AppWindow::is_maximized() { return gtk_window_is_maximized(window_) != FALSE; }

void AppWindow::maximize() { gtk_window_maximize(window_); }

void AppWindow::unmaximize() { gtk_window_unmaximize(window_); }

void AppWindow::request_close() {
  // The same path as the window manager's close button: on_window_event decides (it hides).
  gtk_window_close(window_);
}

void AppWindow::start_dragging() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) throw std::runtime_error("the window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) throw std::runtime_error("no pointer device");
  gint root_x = 0, root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_window_get_screen(gdk)), nullptr, &mask);
  gint button = 0;
  if (mask & GDK_BUTTON1_MASK) button = 1;
  else if (mask & GDK_BUTTON2_MASK) button = 2;
  else if (mask & GDK_BUTTON3_MASK) button = 3;
  // The press ended before the call arrived: a move now would follow a pointer with no
  // button down until the next click, so there is nothing to do.
  if (button == 0) {
    logger(kLibLogTarget)->debug("'{}': no button is down any more, no window move", spec_.label);
    return;
  }
  gtk_window_begin_move_drag(window_, button, root_x, root_y, gtk_get_current_event_time());
  logger(kLibLogTarget)->debug("'{}': window move started at {},{} with button {}", spec_.label, root_x, root_y, button);
}

void AppWindow::set_inner_size(int width, int height) {
  if (width <= 0 || height <= 0) throw std::runtime_error("invalid size");
  // A window that is not resizable keeps its size request as its size.
  gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
  gtk_window_resize(window_, width, height);
}

namespace {

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(Host& host) : host_(host) {}

  Json run(std::function<Json(Application&)> work) override {
    if (on_main_thread()) return work(host_);
    // Withdrawn when the main thread does not take it in time: the page is never told of a
    // failure for a change that then happens anyway.
    Json result;
    std::exception_ptr failure;
    const bool done = run_on_main(
        [&] {
          try {
            result = work(host_);
          } catch (...) {
            failure = std::current_exception();
          }
        },
        std::chrono::seconds(5));
    if (!done) throw std::runtime_error("the window did not answer in time");
    if (failure) std::rethrow_exception(failure);
    return result;
  }

  // Linux has no system backdrop behind windows: the page draws its own background.
  std::string backdrop_kind() override { return "none"; }
  void set_backdrop(const std::string&, bool, bool) override {}

 private:
  Host& host_;
};

}  // namespace

std::shared_ptr<WindowHost> make_window_host(Host& host) { return std::make_shared<GtkWindowHost>(host); }

}  // namespace kav::gtk
