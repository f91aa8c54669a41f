/*
 * Keeps two settings in fixed slots of the program image and hands them out as strings. read_slot
 * turns a slot into text; update_host falls back to the compiled-in host when that text is empty,
 * and update_base_url builds on its result.
 */
#include "commands/updater/build_settings.hpp"

#include "gateway/http.hpp"

#ifndef KAV_UPDATE_HOST
#define KAV_UPDATE_HOST "actualizaciones.vantorel.com"
#endif
#ifndef KAV_UPDATER_PUBKEY
#define KAV_UPDATER_PUBKEY ""
#endif

namespace kav::updater {

namespace {

// The value starts exactly 48 bytes after the marker, 512 bytes in all; writing into a built
// program depends on this layout.
struct Slot {
  char marker[kSlotMarkerSize];
  char value[kSlotValueSize];
};

static_assert(sizeof(KAV_UPDATE_HOST) < kSlotValueSize, "KAV_UPDATE_HOST is too long");
static_assert(sizeof(KAV_UPDATER_PUBKEY) < kSlotValueSize, "KAV_UPDATER_PUBKEY is too long");

}  // namespace

extern "C" {
__attribute__((used)) const volatile Slot kav_slot_update_host = {"KAV-BUILD-SETTING/update-host/", KAV_UPDATE_HOST};
__attribute__((used)) const volatile Slot kav_slot_updater_pubkey = {"KAV-BUILD-SETTING/updater-pubkey/",
                                                                    KAV_UPDATER_PUBKEY};
}

namespace {

std::string read_slot(const volatile Slot& slot) {
  std::string out;
  // The length bound ends the loop for a value that fills its slot without a NUL.
  for (std::size_t i = 0; i < kSlotValueSize && slot.value[i] != '\0'; ++i) out.push_back(slot.value[i]);
  // A value written into the program file may be padded with blanks.
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

std::string update_host() {
  std::string h = read_slot(kav_slot_update_host);
  return h.empty() ? std::string(KAV_UPDATE_HOST) : h;
}

std::string update_base_url() {
  const std::string host = update_host();
  auto parts = http::split_url("http://" + host + "/");
  return (parts && is_loopback_host(parts->host) ? "http://" : "https://") + host;
}

std::string updater_pubkey() { return read_slot(kav_slot_updater_pubkey); }

bool is_update_address(const std::string& url) {
  auto parts = http::split_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

}  // namespace kav::updater
