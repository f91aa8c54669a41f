#pragma once
// Pieces that several parts of the panel sign-in share.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "gateway/http.hpp"

namespace kav::vantorel_detail {

std::string strip_trailing_slashes(std::string s);

// An address parsed by libcurl, freed with it.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// A client with panel_client_options(); a client that cannot be made is CommandError internal.
std::unique_ptr<http::Client> panel_http_client();

}  // namespace kav::vantorel_detail
