/*
 * Builds a multipart/form-data body as an ordered list of segments and hands it out in pieces as
 * large as the sender asks for. Adding a part appends its headers, its content and a closing CRLF,
 * and content from a file or a source stays unread until the body is pulled. Segment sizes are
 * fixed when a part is added, so the total length can be announced before anything is read.
 * Reading moves one segment index and one offset, and shares a single open file handle with
 * rewinding and destruction. The first read also writes the closing delimiter, so parts have to be
 * added before it.
 */
#include "gateway/multipart.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace kav::http {

namespace {

// Setting bit 0x20 folds upper case onto lower case, so 'A' (0x41) is tested as 'a' (0x61). NUL is
// excluded by hand because strchr would find the terminator of its own list.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool all_tokens(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return is_token_char(c); });
}

// Quoted-string parameter value as form submissions write it: CR, LF and '"' escaped
// with percent signs, so that a name can never end the header or the parameter.
std::string form_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case '"': out += "%22"; break;
      default: out.push_back(c);
    }
  }
  out += "\"";
  return out;
}

// 16 random bytes become 32 hex digits, which with the 13-character prefix make a boundary of 45
// characters. Part contents are not searched for the boundary, so its randomness is what keeps the
// two from colliding.
std::string random_boundary() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  std::string out = "kav-boundary-";
  static const char* hex = "0123456789abcdef";
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace

// Parameters are checked only for control characters, since open_part writes the text unchanged
// into a header line, where a CR or LF would end it. "text/plain; charset=utf-8" passes; "text"
// has no slash and "a/b/c" has one inside the subtype, so both fail.
bool is_valid_media_type(std::string_view text) {
  auto semi = text.find(';');
  std::string_view essence = text.substr(0, semi);
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  if (!all_tokens(essence.substr(0, slash)) || !all_tokens(essence.substr(slash + 1))) return false;
  if (semi == std::string_view::npos) return true;
  for (unsigned char c : text.substr(semi)) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

MultipartForm::MultipartForm() : MultipartForm(random_boundary()) {}
MultipartForm::MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

MultipartForm::~MultipartForm() {
  if (file_ != nullptr) std::fclose(file_);
}

void MultipartForm::add_owned(std::string text) {
  Segment s;
  // Taken before the move, after which `text` no longer has a dependable length.
  s.size = text.size();
  s.text = std::move(text);
  segments_.push_back(std::move(s));
}

void MultipartForm::open_part(const std::string& name, const std::string* file_name,
                              const std::string* content_type) {
  std::string head = fmt::format("--{}\r\nContent-Disposition: form-data; name={}", boundary_, form_quoted(name));
  if (file_name != nullptr) head += "; filename=" + form_quoted(*file_name);
  head += "\r\n";
  if (content_type != nullptr) head += "Content-Type: " + *content_type + "\r\n";
  head += "\r\n";
  add_owned(std::move(head));
}

void MultipartForm::add_file_part(const std::string& name, const std::string& file_name,
                                  const std::string& content_type, std::string_view content,
                                  std::shared_ptr<const void> owner) {
  // Checked before open_part, so a refused part leaves no stray header segment in the form.
  if (!is_valid_media_type(content_type)) throw MultipartError(fmt::format("invalid media type '{}'", content_type));
  open_part(name, &file_name, &content_type);
  Segment s;
  s.view = content;
  s.owner = std::move(owner);
  s.size = content.size();
  s.borrowed = true;
  segments_.push_back(std::move(s));
  add_owned("\r\n");
}

void MultipartForm::add_file_part_from_disk(const std::string& name, const std::string& file_name,
                                            const std::string& content_type, const std::filesystem::path& file) {
  if (!is_valid_media_type(content_type)) throw MultipartError(fmt::format("invalid media type '{}'", content_type));
  std::error_code ec;
  // Measured before the headers are added, so a missing file throws with the form unchanged.
  // read() opens the file later and sends at most this many bytes, even if it has grown.
  auto size = std::filesystem::file_size(file, ec);
  if (ec) throw MultipartError(fmt::format("{}: {}", file.string(), ec.message()));
  open_part(name, &file_name, &content_type);
  Segment s;
  s.file = file;
  s.size = size;
  segments_.push_back(std::move(s));
  add_owned("\r\n");
}

void MultipartForm::add_file_part_from_source(const std::string& name, const std::string& file_name,
                                              const std::string& content_type, std::shared_ptr<BodySource> source) {
  if (!is_valid_media_type(content_type)) throw MultipartError(fmt::format("invalid media type '{}'", content_type));
  open_part(name, &file_name, &content_type);
  Segment s;
  // Has to come before the next line, which moves `source` away.
  s.size = source->size();
  s.source = std::move(source);
  segments_.push_back(std::move(s));
  add_owned("\r\n");
}

void MultipartForm::add_text_part(const std::string& name, std::string value) {
  open_part(name, nullptr, nullptr);
  add_owned(std::move(value) + "\r\n");
}

void MultipartForm::finish() {
  if (finished_) return;
  add_owned(fmt::format("--{}--\r\n", boundary_));
  finished_ = true;
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::uint64_t MultipartForm::size() const {
  std::uint64_t total = 0;
  for (const auto& s : segments_) total += s.size;
  // The closing delimiter adds "--" in front and "--\r\n" behind, 6 bytes around the boundary.
  // Counting them here gives the same total before and after finish().
  if (!finished_) total += boundary_.size() + 6;
  return total;
}

// Fills `out` across segment borders, so a result below `max` means that the body has ended.
std::size_t MultipartForm::read(char* out, std::size_t max) {
  finish();
  std::size_t written = 0;
  while (written < max && current_ < segments_.size()) {
    Segment& s = segments_[current_];
    std::uint64_t left = s.size - offset_;
    // Also passes over empty segments, such as a file of 0 bytes. The handle is closed here so
    // that the next disk segment opens its own file.
    if (left == 0) {
      if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
      }
      ++current_;
      offset_ = 0;
      continue;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, max - written));
    if (s.source) {
      // A short read is fine, as the loop asks again for the rest; 0 bytes before the announced
      // size is an error.
      std::size_t got = s.source->read(out + written, n);
      if (got == 0) throw MultipartError("the file changed while it was sent");
      n = got;
    } else if (!s.file.empty()) {
      if (file_ == nullptr) {
        file_ = std::fopen(s.file.c_str(), "rb");
        if (file_ == nullptr || std::fseek(file_, static_cast<long>(offset_), SEEK_SET) != 0) {
          throw MultipartError(fmt::format("{}: {}", s.file.string(), std::strerror(errno)));
        }
      }
      std::size_t got = std::fread(out + written, 1, n, file_);
      // A file that shrank while it was sent cannot keep the announced length.
      if (got == 0) throw MultipartError(fmt::format("{}: the file changed while it was sent", s.file.string()));
      n = got;
    } else {
      const char* src = s.borrowed ? s.view.data() : s.text.data();
      std::memcpy(out + written, src + offset_, n);
    }
    offset_ += n;
    written += n;
  }
  return written;
}

// Closing the handle makes the next read reopen the file at offset 0. One source that cannot
// rewind makes the whole form fail to.
bool MultipartForm::rewind() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  current_ = 0;
  offset_ = 0;
  for (auto& s : segments_)
    if (s.source && !s.source->rewind()) return false;
  return true;
}

std::string MultipartForm::to_string() {
  finish();
  rewind();
  std::string out(static_cast<std::size_t>(size()), '\0');
  std::size_t n = read(out.data(), out.size());
  out.resize(n);
  // Leaves the form at its first byte, so it can still be sent afterwards.
  rewind();
  return out;
}

}  // namespace kav::http
