#pragma once
// A window that writes every call it gets into a shared journal ("label:step"), and refuses
// the steps named in `failing` (by the whole step or its first word, "size" for any size).
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.hpp"

namespace kav::test {

struct JournalWindow : kav::Window {
  JournalWindow(std::string l, std::vector<std::string>* j) : label_(std::move(l)), journal(j) {}
  std::string label() const override { return label_; }
  void unminimize() override { step("unminimize"); }
  void show() override { step("show"); }
  void hide() override { step("hide"); }
  void set_focus() override { step("focus"); }
  void minimize() override { step("minimize"); }
  bool is_maximized() override {
    step("is_maximized");
    return maximized;
  }
  void maximize() override {
    step("maximize");
    maximized = true;
  }
  void unmaximize() override {
    step("unmaximize");
    maximized = false;
  }
  void request_close() override { step("close"); }
  void start_dragging() override { step("drag"); }
  void set_inner_size(int w, int h) override { step("size " + std::to_string(w) + "x" + std::to_string(h)); }

  void step(const std::string& what) {
    journal->push_back(label_ + ":" + what);
    if (failing.count(what) || failing.count(what.substr(0, what.find(' '))))
      throw std::runtime_error(what + " refused by the window manager");
  }

  std::string label_;
  std::vector<std::string>* journal;
  std::set<std::string> failing;
  bool maximized = false;
};

}  // namespace kav::test
