#include "core/config_store.hpp"
#include "base/json_limits.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "core/command_error.hpp"
#include "base/logging.hpp"

namespace kav {

namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigKey = "config";

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::generic_category().message(err), err); }

struct StoreFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the whole file; nullopt when it does not exist. Throws StoreFailure when it
// exists but cannot be read.
std::optional<std::string> read_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) throw StoreFailure(fmt::format("{}: {}", file.string(), ec.message()));
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw StoreFailure(fmt::format("{}: {}", file.string(), os_error_text(errno)));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) throw StoreFailure(fmt::format("{}: read failed", file.string()));
  return buf.str();
}

// A stored file that exists but cannot be used is kept for the user beside the new one
// ("kav-config.json.unreadable-20240501T101500Z"), never overwritten by the next save.
void keep_aside(const fs::path& file, const std::string& cause) {
  std::error_code ec;
  const auto kept = keep_file_aside(file, ec);
  const fs::path target = kept.value_or(fs::path());
  auto log = logger("ostrel_desktop_lib");
  if (ec) {
    log->warn("no se pudo leer la configuración guardada {} ({}) ni apartarla ({}); se usan los valores por defecto",
              file.string(), cause, ec.message());
  } else {
    log->warn("no se pudo leer la configuración guardada ({}); se apartó como {} y se usan los valores por defecto",
              cause, target.string());
  }
}

// One open instance per store file and process, as the store facility keeps it: the
// document (other keys than "config" survive) and the lock that serialises saves.
struct StoreFile {
  fs::path file;
  std::mutex mu;
  bool loaded = false;
  SortedJson doc = SortedJson::object();

  void load_locked() {
    if (loaded) return;
    loaded = true;
    doc = SortedJson::object();
    std::optional<std::string> text;
    try {
      text = read_file(file);
    } catch (const StoreFailure& e) {
      keep_aside(file, e.what());
      return;
    }
    if (!text) return;
    try {
      auto parsed = parse_sorted_json_bounded(*text);
      if (parsed.is_object()) {
        doc = std::move(parsed);
        return;
      }
      keep_aside(file, "the document is not a JSON object");
    } catch (const std::exception& e) {
      keep_aside(file, e.what());
    }
  }
};

std::mutex stores_mu;
std::map<std::string, std::shared_ptr<StoreFile>>& stores() {
  static std::map<std::string, std::shared_ptr<StoreFile>> m;
  return m;
}

fs::path store_path(const fs::path& data_dir) { return (data_dir / kConfigStoreFile).lexically_normal(); }

std::shared_ptr<StoreFile> open_store(const fs::path& data_dir) {
  if (data_dir.empty()) throw StoreFailure("no application data folder");
  const fs::path file = store_path(data_dir);
  std::lock_guard l(stores_mu);
  auto& slot = stores()[file.string()];
  if (!slot) {
    slot = std::make_shared<StoreFile>();
    slot->file = file;
  }
  return slot;
}

// Start-up reads the file afresh; the next open loads what is on disk then.
void forget_store(const fs::path& data_dir) {
  std::lock_guard l(stores_mu);
  stores().erase(store_path(data_dir).string());
}

// Holds an exclusive lock on "{file}.lock" across processes (the harness and the program
// may save at the same time). Without the lock a save still goes ahead, as before.
class CrossProcessLock {
 public:
  explicit CrossProcessLock(const fs::path& file) {
    const std::string name = file.string() + ".lock";
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      logger("ostrel_desktop_lib")->warn("no se pudo abrir {}: {}", name, os_error_text(errno));
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      logger("ostrel_desktop_lib")->warn("no se pudo bloquear {}: {}", name, os_error_text(errno));
      break;
    }
  }
  ~CrossProcessLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  CrossProcessLock(const CrossProcessLock&) = delete;
  CrossProcessLock& operator=(const CrossProcessLock&) = delete;

 private:
  int fd_ = -1;
};

// Three-way merge of JSON values: what changed on one side only is taken from that side;
// where both sides changed the same member, `ours` wins. Objects merge member by member.
bool keyed_by_id(const SortedJson& v) {
  if (!v.is_array()) return false;
  std::set<std::string> ids;
  for (const auto& e : v) {
    if (!e.is_object()) return false;
    auto id = e.find("id");
    if (id == e.end() || !id->is_string() || !ids.insert(id->get<std::string>()).second) return false;
  }
  return true;
}

// A missing member is a null pointer, and a merged member that is missing on the side
// taken comes back discarded.
SortedJson merge3(const SortedJson* base, const SortedJson* ours, const SortedJson* theirs) {
  auto same = [](const SortedJson* a, const SortedJson* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return *a == *b;
  };
  if (same(ours, base)) return theirs != nullptr ? *theirs : SortedJson(SortedJson::value_t::discarded);
  if (same(theirs, base) || same(ours, theirs)) return ours != nullptr ? *ours : SortedJson(SortedJson::value_t::discarded);
  if (ours != nullptr && theirs != nullptr && ours->is_object() && theirs->is_object() &&
      (base == nullptr || base->is_object())) {
    SortedJson out = SortedJson::object();
    auto member = [](const SortedJson* v, const std::string& k) -> const SortedJson* {
      if (v == nullptr || !v->is_object()) return nullptr;
      auto it = v->find(k);
      return it == v->end() ? nullptr : &*it;
    };
    std::vector<std::string> keys;
    for (auto it = ours->begin(); it != ours->end(); ++it) keys.push_back(it.key());
    for (auto it = theirs->begin(); it != theirs->end(); ++it)
      if (!ours->contains(it.key())) keys.push_back(it.key());
    for (const auto& k : keys) {
      SortedJson v = merge3(member(base, k), member(ours, k), member(theirs, k));
      if (!v.is_discarded()) out[k] = std::move(v);
    }
    return out;
  }
  if (ours != nullptr && theirs != nullptr && keyed_by_id(*ours) && keyed_by_id(*theirs) &&
      (base == nullptr || keyed_by_id(*base))) {
    // Lists of records with ids (connection groups, work folders) merge record by record,
    // in this side's order, with the other side's new records after them.
    auto find = [](const SortedJson* list, const SortedJson& id) -> const SortedJson* {
      if (list == nullptr) return nullptr;
      for (const auto& e : *list)
        if (e["id"] == id) return &e;
      return nullptr;
    };
    SortedJson out = SortedJson::array();
    auto add = [&](const SortedJson& id) {
      SortedJson v = merge3(find(base, id), find(ours, id), find(theirs, id));
      if (!v.is_discarded()) out.push_back(std::move(v));
    };
    for (const auto& e : *ours) add(e["id"]);
    for (const auto& e : *theirs)
      if (find(ours, e["id"]) == nullptr) add(e["id"]);
    return out;
  }
  return ours != nullptr ? *ours : SortedJson(SortedJson::value_t::discarded);
}

SortedJson merge3_value(const SortedJson& base, const SortedJson& ours, const SortedJson& theirs) {
  return merge3(&base, &ours, &theirs);
}

// The document on disk now; nullopt when it is missing or unusable.
std::optional<SortedJson> read_disk_doc(const fs::path& file) {
  try {
    auto text = read_file(file);
    if (!text) return std::nullopt;
    auto doc = parse_sorted_json_bounded(*text);
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct SaveTexts {
  const char* open;
  const char* serialise;
  const char* persist;
};

constexpr SaveTexts kSaveConfigTexts{"failed to open config store: ", "failed to serialise config: ",
                                     "failed to persist config: "};
constexpr SaveTexts kSaveCurrentTexts{"store: ", "serialise: ", "save: "};

// The record is produced inside the store's lock, so of two saves the later snapshot is
// always the one that lands last.
std::function<void()>& save_start_hook() {
  static std::function<void()> hook;
  return hook;
}

void save_with(const AppState& state, const std::function<AppConfig()>& record, const SaveTexts& texts) {
  if (auto& hook = save_start_hook()) hook();
  std::shared_ptr<StoreFile> store;
  try {
    store = open_store(state.services->data_dir);
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string(texts.open) + e.what());
  }
  std::lock_guard l(store->mu);
  CrossProcessLock across(store->file);
  store->load_locked();
  const AppConfig config = record();
  // Another process may have saved since this one last read or wrote the file: its
  // changes are merged in rather than overwritten.
  SortedJson next = read_disk_doc(store->file).value_or(store->doc);
  SortedJson ours;
  SortedJson merged;
  std::string text;
  try {
    ours = app_config_to_value(config);
    auto base = store->doc.find(kConfigKey);
    auto theirs = next.find(kConfigKey);
    merged = merge3(base != store->doc.end() ? &*base : nullptr, &ours, theirs != next.end() ? &*theirs : nullptr);
    if (merged.is_discarded() || merged.is_null()) merged = ours;
    next[kConfigKey] = merged;
    text = next.dump(2);
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string(texts.serialise) + e.what());
  }
  store->doc = std::move(next);
  try {
    write_file_atomically(store->file, text);
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string(texts.persist) + e.what());
  }
  if (merged != ours && state.config) {
    // The other process's changes reach this one's record too, without undoing what
    // changed here meanwhile.
    try {
      std::unique_lock cl(state.config->mu);
      SortedJson now = app_config_to_value(state.config->value);
      state.config->value = app_config_from_value(merge3_value(ours, now, merged));
    } catch (const std::exception& e) {
      logger("ostrel_desktop_lib")->warn("no se pudieron leer los cambios de otro proceso: {}", e.what());
    }
  }
}

}  // namespace

AppConfig load_app_config(const fs::path& data_dir) {
  AppConfig config = app_config_default();
  forget_store(data_dir);
  const fs::path file = store_path(data_dir);
  std::optional<std::string> text;
  SortedJson loaded_doc = SortedJson::object();
  try {
    text = read_file(file);
  } catch (const StoreFailure& e) {
    keep_aside(file, e.what());
  }
  if (text) {
    try {
      auto doc = parse_sorted_json_bounded(*text);
      if (!doc.is_object()) throw ConfigReadError("the document is not a JSON object");
      auto it = doc.find(kConfigKey);
      if (it != doc.end()) config = app_config_from_value(*it);
      loaded_doc = std::move(doc);
    } catch (const std::exception& e) {
      config = app_config_default();
      keep_aside(file, e.what());
    }
  }
  // What was read (nothing, for a missing or unusable file) is what later saves compare
  // the file with: whatever differs from it then was saved by another process.
  try {
    auto store = open_store(data_dir);
    std::lock_guard l(store->mu);
    store->doc = std::move(loaded_doc);
    store->loaded = true;
  } catch (const std::exception&) {
  }
  // Until the user picks a density, every start shows the compact one.
  if (!config.ui.densidad_elegida) config.ui.density = "compact";
  return config;
}

void set_save_start_hook_for_tests(std::function<void()> hook) { save_start_hook() = std::move(hook); }

void save_config(const AppState& state, const AppConfig& config) {
  save_with(state, [&config] { return config; }, kSaveConfigTexts);
}

void save_current_config(const AppState& state) {
  save_with(state, [&state] { return config_snapshot(state); }, kSaveCurrentTexts);
}

void persist_current_config(const AppState& state) {
  save_with(state, [&state] { return config_snapshot(state); }, kSaveConfigTexts);
}

}  // namespace kav
