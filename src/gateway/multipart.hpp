#pragma once
// multipart/form-data bodies (RFC 7578) that the HTTP client sends piece by piece: the
// part contents are read where they lie (a buffer the caller keeps alive, or a file on
// disk), so a large upload is never copied into one body string.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kav::http {

// A request body pulled in pieces. `read` fills at most `max` bytes and returns how many
// (0 at the end); `rewind` starts again from the first byte (a redirect or a retry of the
// same request), false when it cannot.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t size() const = 0;
  virtual std::size_t read(char* out, std::size_t max) = 0;
  virtual bool rewind() = 0;
};

// The content type of a part could not be used.
struct MultipartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True for "type/subtype" made of RFC 7230 token characters, optionally followed by
// ";"-separated parameters without control characters.
bool is_valid_media_type(std::string_view text);

class MultipartForm final : public BodySource {
 public:
  // A random boundary per form.
  MultipartForm();
  explicit MultipartForm(std::string boundary);

  // A file part whose bytes are `content`; `owner` keeps them alive while the body is
  // read (null when the caller guarantees it). Throws MultipartError for a content type
  // that is not a media type.
  void add_file_part(const std::string& name, const std::string& file_name, const std::string& content_type,
                     std::string_view content, std::shared_ptr<const void> owner = nullptr);
  // A file part read from disk while the body is sent; the size is taken now.
  void add_file_part_from_disk(const std::string& name, const std::string& file_name,
                               const std::string& content_type, const std::filesystem::path& file);
  // A file part whose bytes are made by `source` while the body is sent (a file read from
  // an open descriptor, Base64 text decoded): no copy of the whole file is ever held.
  void add_file_part_from_source(const std::string& name, const std::string& file_name,
                                 const std::string& content_type, std::shared_ptr<BodySource> source);
  // A plain text part: no file name, no Content-Type.
  void add_text_part(const std::string& name, std::string value);

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=…".
  std::string content_type() const;

  std::uint64_t size() const override;
  std::size_t read(char* out, std::size_t max) override;
  bool rewind() override;

  // The whole body as one string (tests and small bodies only).
  std::string to_string();

 private:
  struct Segment {
    std::string text;                  // owned bytes (headers, separators, text parts)
    std::string_view view;             // borrowed bytes
    std::shared_ptr<const void> owner;
    std::filesystem::path file;        // read from disk when not empty
    std::shared_ptr<BodySource> source;  // read from it when set
    std::uint64_t size = 0;
    bool borrowed = false;
  };
  void add_owned(std::string text);
  void open_part(const std::string& name, const std::string* file_name, const std::string* content_type);
  void finish();

  std::string boundary_;
  std::vector<Segment> segments_;
  bool finished_ = false;
  std::size_t current_ = 0;
  std::uint64_t offset_ = 0;  // within the current segment
  std::FILE* file_ = nullptr;
 public:
  ~MultipartForm() override;
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
};

}  // namespace kav::http
