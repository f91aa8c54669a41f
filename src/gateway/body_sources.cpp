/*
 * Each class hands out a request body through repeated read calls and keeps its position in its
 * members, so one object serves one sending at a time and rewind starts it over. The length from
 * size is known before any byte is produced, so it has to agree with what read later delivers. A
 * read fills `out` up to `max` and returns less only at the end, then 0; the wrapping classes rely
 * on that 0 to notice that an inner source is finished. Sources nest: spliced_text builds a
 * JoinedBody, and Base64EncodedBody pulls from whatever source it was given.
 */
#include "gateway/body_sources.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace kav::http {

namespace {

// Bytes read from the file per encoded piece: a multiple of 3, so that each piece encodes
// without padding but the last.
constexpr std::size_t kRawPiece = 48 * 1024;
// Base64 characters decoded per piece: a multiple of 4.
constexpr std::size_t kTextPiece = 64 * 1024;

// Stops at two because a canonical group of four ends in at most two "=": "TWE=" gives 1 and
// "TQ==" gives 2.
std::size_t trailing_padding(std::string_view text) {
  std::size_t n = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && n < 2; ++it) ++n;
  return n;
}

// The offset counts from the start of the whole text, not of the piece. At the end of the text
// there is no character to name, so its code is given as 0.
[[noreturn]] void invalid_symbol(std::string_view text, std::size_t at) {
  throw std::runtime_error(fmt::format("Invalid symbol {}, offset {}.",
                                       at < text.size() ? static_cast<int>(static_cast<unsigned char>(text[at])) : 0,
                                       at));
}

// Decodes the piece of `text` at [from, from + n) (n a multiple of 4) into `out`, as the
// whole text would be decoded there: the groups are independent, so a piece decodes alone,
// except that padding ends the text; padding in a piece that is not the last is followed
// by more text, which the whole-text decoder refuses right after it.
void decode_piece(std::string_view text, std::size_t from, std::size_t n, std::string& out) {
  // Room for the most the piece can give, three bytes for every four characters; padding makes
  // `len` smaller and the last resize cuts to it.
  out.resize(n / 4 * 3);
  std::size_t len = 0;
  const char* end = nullptr;
  const char* begin = text.data() + from;
  const bool last = from + n == text.size();
  // Given `end`, sodium reports where it stopped instead of failing on leftover characters, so a
  // zero result counts only when `end` is the end of the piece.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), begin, n, nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != begin + n) {
    invalid_symbol(text, end != nullptr ? static_cast<std::size_t>(end - text.data()) : from);
  }
  // Full groups give exactly three bytes each, so a shorter result means padding here, and the
  // error names the first character of the next piece.
  if (!last && len != out.size()) invalid_symbol(text, from + n);
  out.resize(len);
}

}  // namespace

// ---- FileBody ------------------------------------------------------------------------

std::size_t FileBody::read(char* out, std::size_t max) {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, size_ - at_));
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_->get(), out + done, n - done, static_cast<off_t>(at_ + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw MultipartError(fmt::format("the file could not be read: {}", std::strerror(errno)));
    }
    // A file that shrank while it was sent cannot keep the announced length.
    if (got == 0) throw MultipartError("the file changed while it was sent");
    done += static_cast<std::size_t>(got);
  }
  // Moved only after all `n` bytes have arrived, so a read that throws leaves the position where
  // it was.
  at_ += n;
  return n;
}

// ---- TextViewBody ------------------------------------------------------------------------

std::size_t TextViewBody::read(char* out, std::size_t max) {
  std::size_t n = std::min(max, text_.size() - at_);
  std::memcpy(out, text_.data() + at_, n);
  at_ += n;
  return n;
}

// ---- Base64EncodedBody -----------------------------------------------------------------

Base64EncodedBody::Base64EncodedBody(std::shared_ptr<BodySource> raw) : raw_(std::move(raw)) {}

// Rounds up to whole groups: 4 raw bytes give (4 + 2) / 3 * 4 = 8 characters, and 0 bytes give 0.
std::uint64_t Base64EncodedBody::size() const { return (raw_->size() + 2) / 3 * 4; }

// Replaces the used-up text with the encoding of the next raw piece; false means that `raw_` has
// nothing left.
bool Base64EncodedBody::refill() {
  scratch_.resize(kRawPiece);
  std::size_t got = 0;
  // A short read of the source would put padding in the middle of the text.
  while (got < kRawPiece) {
    std::size_t n = raw_->read(reinterpret_cast<char*>(scratch_.data()) + got, kRawPiece - got);
    if (n == 0) break;
    got += n;
  }
  encoded_at_ = 0;
  if (got == 0) {
    encoded_.clear();
    return false;
  }
  // The length includes the NUL that sodium writes, so a full piece of 49152 bytes needs 65537
  // places and keeps 65536 characters.
  encoded_.resize(sodium_base64_encoded_len(got, sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(encoded_.data(), encoded_.size(), scratch_.data(), got, sodium_base64_VARIANT_ORIGINAL);
  encoded_.resize(encoded_.size() - 1);  // the terminating NUL
  return true;
}

std::size_t Base64EncodedBody::read(char* out, std::size_t max) {
  std::size_t written = 0;
  while (written < max) {
    // Both are 0 on a new or rewound body, so the first read also starts with a refill.
    if (encoded_at_ == encoded_.size() && !refill()) break;
    std::size_t n = std::min(max - written, encoded_.size() - encoded_at_);
    std::memcpy(out + written, encoded_.data() + encoded_at_, n);
    encoded_at_ += n;
    written += n;
  }
  return written;
}

bool Base64EncodedBody::rewind() {
  // Text left over from the earlier sending would otherwise go out ahead of the rewound source.
  encoded_.clear();
  encoded_at_ = 0;
  return raw_->rewind();
}

// ---- Base64DecodedBody -----------------------------------------------------------------

void check_base64(std::string_view text) {
  if (text.size() % 4 != 0) throw std::runtime_error("Invalid padding");
  std::string piece;
  // The length is a multiple of 4 here and so is kTextPiece, so the shorter last piece also holds
  // whole groups.
  for (std::size_t from = 0; from < text.size(); from += kTextPiece) {
    decode_piece(text, from, std::min(kTextPiece, text.size() - from), piece);
  }
}

Base64DecodedBody::Base64DecodedBody(std::string_view text, std::shared_ptr<const void> owner)
    : text_(text), owner_(std::move(owner)) {
  // Eight characters ending in "==" announce 8 / 4 * 3 - 2 = 4 bytes. This holds only for text
  // that passed check_base64.
  size_ = text_.size() / 4 * 3 - (text_.empty() ? 0 : trailing_padding(text_));
}

std::size_t Base64DecodedBody::read(char* out, std::size_t max) {
  std::size_t written = 0;
  while (written < max) {
    if (decoded_at_ == decoded_.size()) {
      if (text_at_ == text_.size()) break;
      std::size_t n = std::min(kTextPiece, text_.size() - text_at_);
      decode_piece(text_, text_at_, n, decoded_);
      text_at_ += n;
      decoded_at_ = 0;
      continue;
    }
    std::size_t n = std::min(max - written, decoded_.size() - decoded_at_);
    std::memcpy(out + written, decoded_.data() + decoded_at_, n);
    decoded_at_ += n;
    written += n;
  }
  return written;
}

bool Base64DecodedBody::rewind() {
  text_at_ = 0;
  decoded_.clear();
  decoded_at_ = 0;
  return true;
}

// ---- JoinedBody -------------------------------------------------------------------------

void JoinedBody::add_text(std::string text) { pieces_.push_back({std::move(text), nullptr}); }
void JoinedBody::add_source(std::shared_ptr<BodySource> source) { pieces_.push_back({{}, std::move(source)}); }

// Asks each source anew; it counts whole pieces, whatever has been read so far.
std::uint64_t JoinedBody::size() const {
  std::uint64_t total = 0;
  for (const auto& p : pieces_) total += p.source ? p.source->size() : p.text.size();
  return total;
}

std::size_t JoinedBody::read(char* out, std::size_t max) {
  std::size_t written = 0;
  while (written < max && current_ < pieces_.size()) {
    Piece& p = pieces_[current_];
    std::size_t n = 0;
    if (p.source) {
      n = p.source->read(out + written, max - written);
    } else {
      n = std::min(max - written, p.text.size() - text_at_);
      std::memcpy(out + written, p.text.data() + text_at_, n);
      text_at_ += n;
    }
    // Room was left in `out`, so 0 means the piece is finished. Empty texts and empty sources are
    // passed over the same way.
    if (n == 0) {
      ++current_;
      text_at_ = 0;
    }
    written += n;
  }
  return written;
}

bool JoinedBody::rewind() {
  current_ = 0;
  text_at_ = 0;
  // The first source that cannot start over makes the whole body unable to.
  for (auto& p : pieces_)
    if (p.source && !p.source->rewind()) return false;
  return true;
}

std::shared_ptr<BodySource> spliced_text(std::string_view text, const std::vector<Splice>& splices) {
  auto body = std::make_shared<JoinedBody>();
  std::size_t at = 0;
  for (;;) {
    std::size_t next = std::string_view::npos;
    const Splice* found = nullptr;
    for (const auto& s : splices) {
      if (s.marker.empty()) continue;
      auto pos = text.find(s.marker, at);
      // A marker that is absent gives npos, which is never below `next`. When two markers start at
      // the same place, the earlier one in `splices` wins.
      if (pos < next) {
        next = pos;
        found = &s;
      }
    }
    if (found == nullptr) break;
    if (next > at) body->add_text(std::string(text.substr(at, next - at)));
    // Called for each occurrence, so a marker used twice can get two sources with separate read
    // positions.
    body->add_source(found->make());
    // The search goes on behind the marker in the original text, so bytes from a source are never
    // searched for markers.
    at = next + found->marker.size();
  }
  if (at < text.size()) body->add_text(std::string(text.substr(at)));
  return body;
}

}  // namespace kav::http
