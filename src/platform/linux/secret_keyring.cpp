// The credential store on Linux: the Secret Service (gnome-keyring, KWallet, …) through
// libsecret.
//
// Each entry is one item of the default collection with the schema
// "com.vantorel.kav.Credential" and two attributes:
//   "service" = "com.vantorel.kav"   (every entry of the program)
//   "account" = the entry name       ("kav-api-key", "kav-session-cookie", …)
// The secret is the value's UTF-8 bytes ("text/plain").
//
// The store never prompts: a locked collection or a missing Secret Service is reported as
// an error at once, and every call is bounded by a deadline, so a stuck D-Bus peer cannot
// freeze a command. There is no fallback to a file.
//
// Desktops outside the full environments often run a Secret Service without a default
// collection (creating one would need a prompt). Then a write goes where the service
// keeps what lasts only for the login session (its "session" collection), or, when it
// has none either, into this process's memory; keeps_only_for_session() tells, so that
// a sign-in can say it lasts for this session only.
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/keyring.hpp"

namespace kav {

namespace {

constexpr std::chrono::seconds kDeadline{10};

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.vantorel.kav.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

// One thread for the whole process cancels the calls that outlast their deadline, however
// many calls are made; it starts with the first call and ends with the process.
class DeadlineWatch {
 public:
  static DeadlineWatch& instance() {
    static DeadlineWatch watch;
    return watch;
  }
  std::uint64_t watch(GCancellable* token, std::chrono::steady_clock::time_point when) {
    std::lock_guard l(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    const std::uint64_t id = ++next_id_;
    watched_.emplace(id, Watched{when, G_CANCELLABLE(g_object_ref(token))});
    cv_.notify_all();
    return id;
  }
  void unwatch(std::uint64_t id) {
    GCancellable* token = nullptr;
    {
      std::lock_guard l(mu_);
      auto it = watched_.find(id);
      if (it == watched_.end()) return;
      token = it->second.token;
      watched_.erase(it);
    }
    g_object_unref(token);
  }
  // Threads started so far (one at most).
  int threads_started() const { return threads_started_.load(); }

 private:
  struct Watched {
    std::chrono::steady_clock::time_point when;
    GCancellable* token;
  };
  DeadlineWatch() = default;
  ~DeadlineWatch() {
    {
      std::lock_guard l(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (auto& [id, w] : watched_) g_object_unref(w.token);
  }
  void run() {
    ++threads_started_;
    std::unique_lock l(mu_);
    while (!ending_) {
      if (watched_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto first = watched_.begin();
      for (auto it = watched_.begin(); it != watched_.end(); ++it)
        if (it->second.when < first->second.when) first = it;
      if (std::chrono::steady_clock::now() < first->second.when) {
        cv_.wait_until(l, first->second.when);
        continue;
      }
      GCancellable* token = first->second.token;
      watched_.erase(first);
      l.unlock();
      g_cancellable_cancel(token);
      g_object_unref(token);
      l.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Watched> watched_;  // a handful at a time: one per call under way
  std::uint64_t next_id_ = 0;
  bool ending_ = false;
  std::atomic<int> threads_started_{0};
  std::thread thread_;
};

// Cancels the calls made with `token()` when they outlast the deadline.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()),
        id_(DeadlineWatch::instance().watch(cancellable_, std::chrono::steady_clock::now() + limit)) {}
  ~Deadline() {
    DeadlineWatch::instance().unwatch(id_);
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* token() const { return cancellable_; }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_) != FALSE; }

 private:
  GCancellable* cancellable_;
  std::uint64_t id_;
};

template <typename T>
struct GObjectPtr {
  T* p = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* v) : p(v) {}
  ~GObjectPtr() {
    if (p != nullptr) g_object_unref(p);
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string& entry) : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("service"), g_strdup(kKeyringService));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(entry.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

[[noreturn]] void fail(const Deadline& deadline, GError* error, const char* step) {
  std::string cause;
  if (deadline.expired()) {
    cause = "the Secret Service did not answer in time";
  } else if (error != nullptr && error->message != nullptr) {
    cause = error->message;
  } else {
    cause = "unknown failure";
  }
  if (error != nullptr) g_error_free(error);
  throw KeyringError(std::string(step) + ": " + cause);
}

SecretService* connect(const Deadline& deadline) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.token(), &error);
  if (service == nullptr) fail(deadline, error, "Secret Service unavailable");
  return service;
}

// Every item of the entry (normally one).
void find_items(SecretService* service, const std::string& entry, const Deadline& deadline, ItemList& out) {
  Attributes attrs(entry);
  GError* error = nullptr;
  out.items = secret_service_search_sync(service, credential_schema(), attrs.table, SECRET_SEARCH_ALL,
                                         deadline.token(), &error);
  if (error != nullptr) fail(deadline, error, "search failed");
}

// The default collection has none: the service has nowhere to keep an entry across logins.
struct NoDefaultCollection {};

class SecretServiceKeyring final : public Keyring {
 public:
  std::optional<std::string> read(const std::string& entry) override {
    {
      std::lock_guard l(mu_);
      if (auto it = in_memory_.find(entry); it != in_memory_.end()) return it->second;
    }
    Deadline deadline(kDeadline);
    GObjectPtr<SecretService> service(connect(deadline));
    ItemList found;
    find_items(service.p, entry, deadline, found);
    if (found.items == nullptr) return std::nullopt;
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item)) throw KeyringError("read failed: the keyring is locked; unlock it and try again");
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, deadline.token(), &error)) fail(deadline, error, "read failed");
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) throw KeyringError("read failed: the entry holds no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    return text;
  }

  void write(const std::string& entry, const std::string& value) override {
    Deadline deadline(kDeadline);
    GObjectPtr<SecretService> service(connect(deadline));
    try {
      write_to(service.p, SECRET_COLLECTION_DEFAULT, entry, value, deadline);
      forget_session_copy(entry);
      return;
    } catch (const NoDefaultCollection&) {
    }
    // For this session only: the service's session collection, else our memory. An older
    // lasting copy of the entry would outlive this one: it goes first.
    remove_from_service(service.p, entry, deadline);
    try {
      write_to(service.p, SECRET_COLLECTION_SESSION, entry, value, deadline);
      std::lock_guard l(mu_);
      in_memory_.erase(entry);
      session_only_.insert(entry);
    } catch (const NoDefaultCollection&) {
      std::lock_guard l(mu_);
      in_memory_[entry] = value;
      session_only_.insert(entry);
    }
  }

  void remove(const std::string& entry) override {
    forget_session_copy(entry);
    Deadline deadline(kDeadline);
    GObjectPtr<SecretService> service(connect(deadline));
    remove_from_service(service.p, entry, deadline);
  }

  bool keeps_only_for_session(const std::string& entry) override {
    std::lock_guard l(mu_);
    return session_only_.count(entry) > 0;
  }

 private:
  void forget_session_copy(const std::string& entry) {
    std::lock_guard l(mu_);
    in_memory_.erase(entry);
    session_only_.erase(entry);
  }

  // Throws NoDefaultCollection when the alias names no collection.
  static void write_to(SecretService* service, const char* alias, const std::string& entry, const std::string& value,
                       const Deadline& deadline) {
    GError* error = nullptr;
    // Creating or unlocking a collection would need a prompt; refuse instead of waiting.
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, alias, SECRET_COLLECTION_NONE, deadline.token(), &error));
    if (error != nullptr) fail(deadline, error, "write failed");
    if (collection.p == nullptr) throw NoDefaultCollection{};
    if (secret_collection_get_locked(collection.p))
      throw KeyringError("write failed: the keyring is locked; unlock it and try again");

    Attributes attrs(entry);
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    const std::string label = std::string(kKeyringService) + ": " + entry;
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.p, credential_schema(), attrs.table, label.c_str(),
                                                        secret, SECRET_ITEM_CREATE_REPLACE, deadline.token(), &error));
    secret_value_unref(secret);
    if (item.p == nullptr) fail(deadline, error, "write failed");
  }

  static void remove_from_service(SecretService* service, const std::string& entry, const Deadline& deadline) {
    ItemList found;
    find_items(service, entry, deadline, found);
    for (GList* l = found.items; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) throw KeyringError("delete failed: the keyring is locked; unlock it and try again");
      GError* error = nullptr;
      if (!secret_item_delete_sync(item, deadline.token(), &error)) fail(deadline, error, "delete failed");
    }
  }

  std::mutex mu_;
  std::map<std::string, std::string> in_memory_;  // entries the service had no place for
  std::set<std::string> session_only_;
};

}  // namespace

std::shared_ptr<Keyring> make_secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

int secret_service_watch_threads() { return DeadlineWatch::instance().threads_started(); }

}  // namespace kav
