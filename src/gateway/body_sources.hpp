#pragma once
// Request bodies made while they are sent, a piece at a time, so that a large file never
// lies whole in memory: a file read from an open descriptor, Base64 written from the bytes
// of another source, Base64 text turned back into bytes, and several pieces one after
// another (a JSON body around an encoded file).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/multipart.hpp"
#include "platform/files.hpp"

namespace kav::http {

// The file behind `fd`, from its first byte, `size` bytes long (its size when the request
// is made: the length the body announces). Read with positioned reads, so the descriptor's
// own offset is never moved and a rewind costs nothing. A file that ends before `size`
// fails the read (MultipartError), as one that grew is cut at `size`.
class FileBody final : public BodySource {
 public:
  FileBody(std::shared_ptr<const platform::UniqueFd> fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read(char* out, std::size_t max) override;
  bool rewind() override {
    at_ = 0;
    return true;
  }

 private:
  std::shared_ptr<const platform::UniqueFd> fd_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
};

// Bytes read where they lie; `owner` keeps them alive.
class TextViewBody final : public BodySource {
 public:
  TextViewBody(std::string_view text, std::shared_ptr<const void> owner) : text_(text), owner_(std::move(owner)) {}
  std::uint64_t size() const override { return text_.size(); }
  std::size_t read(char* out, std::size_t max) override;
  bool rewind() override {
    at_ = 0;
    return true;
  }

 private:
  std::string_view text_;
  std::shared_ptr<const void> owner_;
  std::size_t at_ = 0;
};

// Standard Base64 (with "=" padding) of the bytes of `raw`, encoded as it is read.
class Base64EncodedBody final : public BodySource {
 public:
  explicit Base64EncodedBody(std::shared_ptr<BodySource> raw);
  std::uint64_t size() const override;
  std::size_t read(char* out, std::size_t max) override;
  bool rewind() override;

 private:
  bool refill();
  std::shared_ptr<BodySource> raw_;
  std::string encoded_;       // the encoding of the last bytes read from `raw_`
  std::size_t encoded_at_ = 0;
  std::vector<unsigned char> scratch_;
};

// The bytes of the standard Base64 text `text` (canonical padding, no white space), decoded
// as they are read. `owner` keeps the text alive. The text must have been checked with
// check_base64 first; a text that does not decode fails the read.
class Base64DecodedBody final : public BodySource {
 public:
  Base64DecodedBody(std::string_view text, std::shared_ptr<const void> owner);
  std::uint64_t size() const override { return size_; }
  std::size_t read(char* out, std::size_t max) override;
  bool rewind() override;

 private:
  std::string_view text_;
  std::shared_ptr<const void> owner_;
  std::uint64_t size_ = 0;
  std::size_t text_at_ = 0;
  std::string decoded_;
  std::size_t decoded_at_ = 0;
};

// Checks that `text` is standard Base64 with canonical padding, a piece at a time (no copy
// of the decoded bytes is kept). Throws std::runtime_error with the decoder's message,
// the same message base64_decode gives for the same text.
void check_base64(std::string_view text);

// Pieces sent one after another: owned texts and other sources.
class JoinedBody final : public BodySource {
 public:
  void add_text(std::string text);
  void add_source(std::shared_ptr<BodySource> source);
  std::uint64_t size() const override;
  std::size_t read(char* out, std::size_t max) override;
  bool rewind() override;

 private:
  struct Piece {
    std::string text;
    std::shared_ptr<BodySource> source;  // null for a text
  };
  std::vector<Piece> pieces_;
  std::size_t current_ = 0;
  std::size_t text_at_ = 0;
};

// A text with markers standing for contents too large to hold: every occurrence of a marker
// is replaced, as the body is read, by the bytes of a source made for it. A JSON request whose
// strings name a file's Base64 by a marker is sent this way with the file read from disk.
struct Splice {
  std::string marker;  // not empty
  std::function<std::shared_ptr<BodySource>()> make;
};
std::shared_ptr<BodySource> spliced_text(std::string_view text, const std::vector<Splice>& splices);

}  // namespace kav::http
