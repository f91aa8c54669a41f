// A large attachment reaches the agent without lying whole in memory: the bodies made
// piece by piece, and upload_attachment of a file held for the window and of the page's
// Base64 text, with what the fake agent received and the memory the upload took.
//
// The memory figure is the calling thread's: every allocation through operator new is
// counted for the thread that made it, and the upload runs on the test's thread (the
// dispatcher's call, curl's callbacks) while the fake agent, which buffers each request
// whole, runs on its own threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <random>

#include "commands/chat.hpp"
#include "commands/descargas.hpp"
#include "files_fixture.hpp"
#include "gateway/body_sources.hpp"
#include "core/path_grants.hpp"

namespace {

thread_local long long t_live = 0;
thread_local long long t_peak = 0;

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  t_live += static_cast<long long>(malloc_usable_size(p));
  if (t_live > t_peak) t_peak = t_live;
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  t_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

// The most this thread held at once while `fn` ran, over what it held before.
template <typename Fn>
long long peak_growth(Fn&& fn) {
  const long long start = t_live;
  t_peak = t_live;
  fn();
  return t_peak - start;
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace kav::test {
namespace {

namespace fs = std::filesystem;

constexpr long long kMiB = 1024 * 1024;

std::string random_bytes(std::size_t n, unsigned seed = 11) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::shared_ptr<const platform::UniqueFd> open_fd(const fs::path& p) {
  return std::make_shared<const platform::UniqueFd>(::open(p.c_str(), O_RDONLY));
}

// Everything a source gives, read `piece` bytes at a time (curl asks for its buffer's size;
// odd sizes cross every boundary a source keeps).
std::string drain(http::BodySource& s, std::size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  while (std::size_t n = s.read(buf.data(), buf.size())) out.append(buf.data(), n);
  return out;
}

TEST(BodySources, EncodeAndDecodeAcrossPieceBoundaries) {
  TempDir dir;
  // Around the encoder's 48 KiB reads and the decoder's 64 KiB texts.
  for (std::size_t size : {0ul, 1ul, 2ul, 3ul, 49151ul, 49152ul, 49153ul, 3ul * 49152 + 2, 1048576ul + 1}) {
    SCOPED_TRACE(size);
    const std::string bytes = random_bytes(size);
    const std::string b64 = descargas::base64_encode(bytes);
    fs::path f = dir.path() / "f.bin";
    write_file(f, bytes);

    auto file = std::make_shared<http::FileBody>(open_fd(f), size);
    http::Base64EncodedBody encoded(file);
    EXPECT_EQ(encoded.size(), b64.size());
    for (std::size_t piece : {1ul, 7ul, 16384ul, 65536ul}) {
      ASSERT_TRUE(encoded.rewind());
      EXPECT_EQ(drain(encoded, piece), b64) << piece;
    }

    http::check_base64(b64);
    http::Base64DecodedBody decoded(b64, nullptr);
    EXPECT_EQ(decoded.size(), size);
    for (std::size_t piece : {5ul, 65536ul}) {
      ASSERT_TRUE(decoded.rewind());
      EXPECT_EQ(drain(decoded, piece), bytes) << piece;
    }
  }
}

// The piecewise check refuses what the whole-text decoder refuses, with its message:
// the page's text gets the same "decode base64: …" either way.
TEST(BodySources, CheckRefusesAsTheWholeTextDecoder) {
  const std::string good = descargas::base64_encode(random_bytes(3 * 65536));  // 4 pieces of text exactly
  std::string padded_inside = descargas::base64_encode(random_bytes(49151));    // ends in "="
  padded_inside += std::string(65536 - padded_inside.size(), 'A') + "AAAA";
  std::string padded_at_piece_end = good.substr(0, 65532) + "AA==" + "AAAA";
  std::string bad_far = good;
  bad_far[200001] = '*';
  for (const std::string& text :
       {std::string("no es base64!"), std::string("AAA"), std::string("A==="), std::string("AB=C"),
        std::string("AAAA\nAAA"), bad_far, padded_inside, padded_at_piece_end}) {
    std::string whole;
    try {
      descargas::base64_decode(text);
    } catch (const std::runtime_error& e) {
      whole = e.what();
    }
    ASSERT_FALSE(whole.empty()) << text.substr(0, 16);
    try {
      http::check_base64(text);
      ADD_FAILURE() << "accepted " << text.substr(0, 16);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), whole) << text.substr(0, 16);
    }
  }
}

TEST(BodySources, AFileThatShrinksWhileSentFailsTheBody) {
  TempDir dir;
  fs::path f = dir.path() / "f.bin";
  write_file(f, random_bytes(200000));
  http::FileBody body(open_fd(f), 200000);
  std::string buf(65536, '\0');
  ASSERT_EQ(body.read(buf.data(), buf.size()), buf.size());
  fs::resize_file(f, 70000);
  EXPECT_THROW(drain(body, 65536), http::MultipartError);
}

// A body never holds its file: a 64 MiB file (sparse, larger than any attachment may be)
// goes through the form and through the image route's JSON in the memory of a few pieces.
TEST(BodySources, ALargeFileIsNeverReadWhole) {
  TempDir dir;
  fs::path f = dir.path() / "grande.bin";
  { std::ofstream(f, std::ios::binary); }
  fs::resize_file(f, 64 * kMiB);
  auto fd = open_fd(f);
  std::uint64_t sent = 0, announced = 0;
  long long grew = peak_growth([&] {
    auto form = std::make_shared<http::MultipartForm>();
    form->add_file_part_from_source("file", "grande.bin", "application/octet-stream",
                                    std::make_shared<http::FileBody>(fd, 64 * kMiB));
    form->add_text_part("path", "/opt/data/work/inbox/x");
    auto json = std::make_shared<http::JoinedBody>();
    json->add_text("{\"data_url\":\"data:image/png;base64,");
    json->add_source(std::make_shared<http::Base64EncodedBody>(std::make_shared<http::FileBody>(fd, 64 * kMiB)));
    json->add_text("\"}");
    std::vector<char> buf(65536);
    for (http::BodySource* b : {static_cast<http::BodySource*>(form.get()), static_cast<http::BodySource*>(json.get())}) {
      announced += b->size();
      while (std::size_t n = b->read(buf.data(), buf.size())) sent += n;
    }
  });
  EXPECT_EQ(sent, announced);
  const std::uint64_t content = 64 * kMiB + (64 * kMiB + 2) / 3 * 4;
  EXPECT_GT(sent, content);
  EXPECT_LT(sent, content + 512);
  EXPECT_LT(grew, kMiB) << grew;
}

class HeldUpload : public ArchivosTest {
 protected:
  // The file as the page attaches a dropped one: granted to the window, then held.
  Json drop(const fs::path& p, std::uint64_t hold_from = 0, const std::string& window = "main") {
    app->services->path_grants->grant(window, p.string());
    return dispatcher->call("leer_archivo_arrastrado", {{"ruta", p.string()}, {"retenerDesde", hold_from}}, window).value;
  }
  TempDir disk;
};

// The large attachment: a 20 MiB file, dropped (held) or as the page's Base64 text. What the
// agent receives is the file's Base64 offered to the image route and, when refused there, the
// file once to the inbox, each plus its request's framing; the upload holds a few pieces,
// never the file.
TEST_F(HeldUpload, ALargeFileReachesTheAgentOnceInBoundedMemory) {
  const std::size_t size = 20 * 1024 * 1024;  // the largest attachment there may be
  const std::size_t framing = 1024;
  const std::string bytes = random_bytes(size);
  const std::string b64 = descargas::base64_encode(bytes);
  struct Case {
    const char* name;
    const char* mime;
    bool image;
    bool held;
  };
  for (const Case& c : {Case{"plano.pdf", "application/pdf", false, true}, Case{"foto.png", "image/png", true, true},
                        Case{"plano.pdf", "application/pdf", false, false}, Case{"foto.png", "image/png", true, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.held ? " held" : " as Base64"));
    agent->clear_log();
    Json file = {{"name", c.name}, {"mime_type", c.mime}};
    if (c.held) {
      fs::path p = disk.path() / c.name;
      write_file(p, bytes);
      Json held = drop(p);
      ASSERT_TRUE(held.contains("adjunto")) << held;
      EXPECT_FALSE(held.contains("base64"));
      EXPECT_EQ(held["tamano"], size);
      EXPECT_EQ(held["nombre"], c.name);
      file["adjunto"] = held["adjunto"];
    } else {
      file["base64"] = b64;
    }
    Json args = {{"file", std::move(file)}, {"sessionId", "s1"}};
    kav::Reply r;
    long long grew = peak_growth([&] { r = dispatcher->call("upload_attachment", std::move(args)); });
    ASSERT_TRUE(r.ok) << r.value.dump();
    // The page's text is itself in memory already; the upload adds no copy of it or of
    // the decoded file.
    EXPECT_LT(grew, 4 * kMiB) << grew;

    // Offered to the image route first (which the fake agent keeps for images), then, when
    // refused, to the inbox.
    auto images = agent->requests("POST", "/api/chat/image-upload");
    auto uploads = agent->requests("POST", "/api/files/upload-stream");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_LE(images[0].body.size(), b64.size() + framing);
    Json sent = images[0].json();
    EXPECT_EQ(sent["data_url"], std::string("data:") + c.mime + ";base64," + b64);
    EXPECT_EQ(sent["filename"], c.name);
    EXPECT_EQ(images[0].header("Content-Length"), std::to_string(images[0].body.size()));
    if (c.image) {
      EXPECT_EQ(uploads.size(), 0u);
    } else {
      ASSERT_EQ(uploads.size(), 1u);
      auto length = uploads[0].header("Content-Length");
      ASSERT_TRUE(length.has_value());
      EXPECT_GE(std::stoull(*length), size);
      EXPECT_LE(std::stoull(*length), size + framing);
      ASSERT_EQ(uploads[0].form.size(), 2u);
      EXPECT_EQ(uploads[0].form[0].file_name, c.name);
      EXPECT_TRUE(uploads[0].form[0].content == bytes) << "the agent got other bytes";
      EXPECT_EQ(uploads[0].form[1].content, r.value);
    }
  }
}

TEST_F(HeldUpload, AHeldFileIsTheWindowsOwnAndWithinTheLimit) {
  fs::path p = disk.path() / "nota.txt";
  write_file(p, "hola");
  Json held = drop(p);
  ASSERT_TRUE(held.contains("adjunto")) << held;
  EXPECT_EQ(held["mime"], "text/plain");
  const std::string id = held["adjunto"];
  files->image_upload = false;

  // Held, the file is read when it is sent: what it holds then is what goes.
  write_file(p, "hola de nuevo");
  kav::Reply r = dispatcher->call("upload_attachment", {{"file", {{"name", "nota.txt"}, {"adjunto", id}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(files->get(r.value)->bytes, "hola de nuevo");
  // A failed send keeps the attachment in the composer: it can be sent again.
  EXPECT_TRUE(dispatcher->call("upload_attachment", {{"file", {{"name", "nota.txt"}, {"adjunto", id}}}}).ok);

  agent->clear_log();
  // Another window's file, or one never held: refused as a file not given, nothing sent.
  for (auto [window, name] : {std::pair{"otra", id}, std::pair{"main", std::string("inventado")}}) {
    kav::Reply no = dispatcher->call("upload_attachment", {{"file", {{"name", "nota.txt"}, {"adjunto", name}}}}, window);
    EXPECT_FALSE(no.ok);
    EXPECT_EQ(no.value["message"], std::string("invalid configuration: ") + kPathNotGiven) << window;
  }
  // Over the limit of a message's attachment (it grew since it was dropped): refused
  // before anything is sent.
  fs::resize_file(p, 20 * kMiB + 1);
  EXPECT_EQ(dispatcher->call("upload_attachment", {{"file", {{"name", "nota.txt"}, {"adjunto", id}}}}).value["kind"],
            "send_limit");
  EXPECT_EQ(files_requests(), 0u);

  // What the page draws itself (a small image) it still reads, up to the size it names.
  fs::path small = disk.path() / "punto.png";
  write_file(small, "\x89PNG");
  Json read = drop(small, 4);
  EXPECT_EQ(read["base64"], "iVBORw==") << read;
  EXPECT_FALSE(read.contains("adjunto"));
  EXPECT_TRUE(drop(small, 3).contains("adjunto"));
  // Nor from a folder of work files.
  fs::create_directories(disk.path() / "obra");
  write_file(disk.path() / "obra" / "plano.pdf", "%PDF-1.7");
  struct Picker final : FolderPicker {
    std::string answer;
    std::optional<std::string> pick_folder(std::stop_token) override { return answer; }
  };
  auto picker = std::make_shared<Picker>();
  picker->answer = (disk.path() / "obra").string();
  app->services->folder_picker = picker;
  Json carpeta = dispatcher->call("agregar_carpeta_de_trabajo", Json::object()).value;
  Json de_carpeta = dispatcher->call("adjuntar_desde_carpeta", {{"carpetaId", carpeta["id"]},
                                                                 {"rutaRelativa", "plano.pdf"}, {"retenerDesde", 0}}).value;
  ASSERT_TRUE(de_carpeta.contains("adjunto")) << de_carpeta << carpeta;
  EXPECT_EQ(de_carpeta["tamano"], 8);
  EXPECT_EQ(de_carpeta["mime"], "application/pdf");
  kav::Reply up = dispatcher->call("upload_attachment", {{"file", {{"name", "plano.pdf"}, {"adjunto", de_carpeta["adjunto"]}}}});
  ASSERT_TRUE(up.ok) << up.value;
  EXPECT_EQ(files->get(up.value)->bytes, "%PDF-1.7");

  // Neither a held file nor content: the argument reader's refusal as before.
  EXPECT_EQ(dispatcher->call("upload_attachment", {{"file", {{"name", "x"}}}}).value,
            "invalid args `file` for command `upload_attachment`: missing field `base64`");

  // A page that never sends does not run the program out of descriptors.
  for (std::size_t i = 0; i < HeldFiles::kMaxHeld + 5; ++i) drop(p);
  EXPECT_EQ(app->services->held_files->held(), HeldFiles::kMaxHeld);
}

}  // namespace
}  // namespace kav::test

namespace kav::test {
namespace {

// A held file sent with a message: the program writes its Base64 into the run request from
// disk. The agent's model gets the image as an image part whose data URL is the file's, and
// a payload sent whole (the chat stream an agent without image input takes) carries it in
// every member the page would have filled; memory holds pieces, never the file.
TEST_F(HeldUpload, AHeldImageReachesTheRunAsAnImageReadFromDisk) {
  const std::string bytes = random_bytes(1024 * 1024 + 2);
  const std::string b64 = descargas::base64_encode(bytes);
  const std::string url = "data:image/png;base64," + b64;
  fs::path p = disk.path() / "foto.png";
  write_file(p, bytes);
  Json held = drop(p);
  ASSERT_TRUE(held.contains("adjunto")) << held;
  // An agent whose model takes no image refuses the run; the whole payload then goes by the
  // conversation's chat stream.
  agent->on(Role::Gateway, "POST", "/v1/runs",
            Reply::json({{"error", {{"message", "image input is not supported by this model"}}}}, 422));
  agent->on(Role::Any, "POST", "/api/sessions/*/chat/stream", Reply::json({{"error", "no"}}, 500));
  Json attachment = {{"name", "foto.png"}, {"mime_type", "image/png"}, {"base64", ""}, {"data_url", ""},
                     {"path", "/opt/data/images/1_foto.png"}, {"adjunto", held["adjunto"]}};
  // Beside it a pasted image, whose Base64 the page sends: it goes the same way, kept once.
  const std::string pasted = descargas::base64_encode(random_bytes(300 * 1024, 5));
  const std::string pasted_url = "data:image/png;base64," + pasted;
  Json pegada = {{"name", "captura.png"}, {"mime_type", "image/png"}, {"base64", pasted}, {"data_url", pasted_url}, {"path", ""}};
  kav::Reply r = dispatcher->call("send_message",
                                  {{"sessionId", "s1"}, {"message", "Mira"}, {"attachments", {attachment, pegada}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_TRUE(agent->wait_for_count("POST", "/api/sessions/s1/chat/stream", 1, std::chrono::seconds(30)));

  const Json run = agent->requests("POST", "/v1/runs").back().json();
  const Json& content = run["input"][0]["content"];
  ASSERT_EQ(content.size(), 3u) << run.dump().substr(0, 400);
  EXPECT_EQ(content[1]["type"], "image_url");
  const std::string sent_url = content[1]["image_url"]["url"];
  EXPECT_TRUE(sent_url == url) << sent_url.substr(0, 80);
  EXPECT_TRUE(descargas::base64_decode(sent_url.substr(sent_url.find(',') + 1)) == bytes);
  EXPECT_TRUE(content[2]["image_url"]["url"] == pasted_url);
  EXPECT_NE(content[0]["text"].get<std::string>().find("- foto.png (/opt/data/images/1_foto.png)"), std::string::npos);

  const Json payload = agent->requests("POST", "/api/sessions/s1/chat/stream").back().json();
  for (const char* list : {"attachments", "files"}) {
    SCOPED_TRACE(list);
    const Json& f = payload[list][0];
    EXPECT_TRUE(f["content_base64"] == b64 && f["data"] == b64 && f["url"] == url);
    EXPECT_EQ(f["path"], "/opt/data/images/1_foto.png");
  }
  for (const char* list : {"attachments", "files"}) {
    const Json& f = payload[list][1];
    EXPECT_TRUE(f["content_base64"] == pasted && f["data"] == pasted && f["url"] == pasted_url) << list;
  }
  EXPECT_TRUE(payload["images"] == Json::array({url, pasted_url}));
  EXPECT_TRUE(payload["image_urls"][0]["image_url"]["url"] == url);
  EXPECT_EQ(payload.dump().find("kav-adjunto-"), std::string::npos) << "a marker reached the agent";
}

TEST_F(HeldUpload, AHeldFileCountsTowardsTheLimitsAndMustBeTheWindowsOwn) {
  fs::path a = disk.path() / "a.bin";
  fs::path b = disk.path() / "b.bin";
  write_file(a, "x");
  write_file(b, "y");
  const std::string ida = drop(a)["adjunto"], idb = drop(b)["adjunto"];
  auto send = [&](std::vector<std::string> ids, const std::string& window = "main") {
    Json list = Json::array();
    for (const auto& id : ids) list.push_back({{"name", "x.bin"}, {"mime_type", ""}, {"base64", ""}, {"adjunto", id}});
    return dispatcher->call("send_message", {{"sessionId", "s1"}, {"message", "hola"}, {"attachments", list}}, window);
  };
  // Two files of 11 MiB each pass one by one and not together.
  fs::resize_file(a, 11 * kMiB);
  fs::resize_file(b, 11 * kMiB);
  EXPECT_EQ(send({ida, idb}).value["kind"], "send_limit");
  fs::resize_file(a, 20 * kMiB + 1);
  EXPECT_EQ(send({ida}).value["kind"], "send_limit");
  for (auto [window, id] : {std::pair{std::string("otra"), idb}, std::pair{std::string("main"), std::string("inventado")}}) {
    kav::Reply no = send({id}, window);
    EXPECT_FALSE(no.ok);
    EXPECT_EQ(no.value["message"], std::string("invalid configuration: ") + kPathNotGiven) << window;
  }
  EXPECT_EQ(agent->count("POST", "/v1/runs"), 0u);
}

// The request body around a held file: the largest file there may be, read in pieces.
TEST(BodySources, ARunRequestWithAHeldFileHoldsPiecesOnly) {
  TempDir dir;
  fs::path f = dir.path() / "foto.png";
  { std::ofstream(f, std::ios::binary); }
  fs::resize_file(f, 20 * kMiB);
  chat::HeldContent held{"kav-adjunto-prueba", open_fd(f), 20 * kMiB};
  const std::string text = R"({"a":"kav-adjunto-prueba","b":"data:image/png;base64,kav-adjunto-prueba","c":1})";
  std::uint64_t sent = 0, announced = 0;
  std::string head, tail;
  long long grew = peak_growth([&] {
    auto body = chat::body_with_held(text, {held});
    announced = body->size();
    std::vector<char> buf(65536);
    while (std::size_t n = body->read(buf.data(), buf.size())) {
      if (head.size() < 16) head.append(buf.data(), std::min<std::size_t>(n, 16));
      tail.append(buf.data(), n);
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
      sent += n;
    }
  });
  const std::uint64_t b64 = (20 * kMiB + 2) / 3 * 4;
  EXPECT_EQ(sent, announced);
  EXPECT_EQ(sent, text.size() - 2 * held.marker.size() + 2 * b64);
  EXPECT_EQ(head, R"({"a":"AAAAAAAAAA)");
  EXPECT_EQ(tail, R"(AAAAAAA=","c":1})");  // 20 MiB leave two bytes over: one "="
  EXPECT_LT(grew, kMiB) << grew;
}

}  // namespace
}  // namespace kav::test
