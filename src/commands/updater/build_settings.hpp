#pragma once
// Settings of the build for self-update: the update host and the public key that
// verifies packages. Both come from the build (-DKAV_UPDATE_HOST=…,
// -DKAV_UPDATER_PUBKEY=…); nothing is read from the environment or from disk.
//
// Each value sits in its own fixed-size slot of the program file, after a marker
// (kSlotMarkerUpdateHost, kSlotMarkerUpdaterPubkey). A release pipeline may write a value
// into a built program without compiling again, and the tests write their own key and
// loopback host into their copy of the program that way. The slots are read through
// volatile access so that the compiler never folds the compiled-in value into the code.
#include <cstddef>
#include <string>

namespace kav::updater {

inline constexpr std::size_t kSlotMarkerSize = 48;
inline constexpr std::size_t kSlotValueSize = 464;
inline constexpr const char* kSlotMarkerUpdateHost = "KAV-BUILD-SETTING/update-host/";
inline constexpr const char* kSlotMarkerUpdaterPubkey = "KAV-BUILD-SETTING/updater-pubkey/";

// The host (and optional port) of the maker's update server; never empty.
std::string update_host();
// "https://HOST"; "http://HOST" for a loopback host (127.0.0.1, [::1], localhost), which
// only the tests use.
std::string update_base_url();
// The minisign public key (Base64 of the two-line public-key file); empty when the build
// has none, and then no update can be verified.
std::string updater_pubkey();

// Whether `url` is an address the updater may fetch: https, or http on a loopback host.
bool is_update_address(const std::string& url);

}  // namespace kav::updater
