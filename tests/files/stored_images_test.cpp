// The sent images a page shows through the interface scheme ("/adjunto?ruta=…"): what the
// route serves and refuses, as a hostile page would ask, and the image read from the agent
// piece by piece within an attachment's size. Served is only an image this program uploaded
// for the signed-in user or one the agent lists in the user's own messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "commands/descargas.hpp"
#include "commands/stored_images.hpp"
#include "fake_agent_sessions.hpp"
#include "files_fixture.hpp"

namespace kav::test {
namespace {

namespace si = stored_images;

std::string encoded(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "ruta=";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

class ImagenesEnviadas : public ArchivosTest {
 protected:
  void SetUp() override {
    ArchivosTest::SetUp();
    sessions = install_sessions_routes_with_backend(*agent, /*seed=*/false);
    app->state.authenticated->store(true);
  }

  // The verdict's status: 200 for an image served.
  int status(std::string_view query) {
    auto v = si::check_request(app->state, query);
    if (auto* r = std::get_if<si::Refusal>(&v)) return r->status;
    return 200;
  }

  // A file the page uploads as the composer sends it; answers its stored path.
  std::string upload(const std::string& name, const std::string& mime, const std::string& bytes) {
    kav::Reply r = dispatcher->call(
        "upload_attachment",
        {{"sessionId", "s1"}, {"file", {{"name", name}, {"mime_type", mime}, {"base64", descargas::base64_encode(bytes)}}}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.ok ? r.value.get<std::string>() : "";
  }

  std::shared_ptr<FakeSessionsBackend> sessions;
};

TEST_F(ImagenesEnviadas, OnlyTheSignedInUsersImageAttachmentsAreServed) {
  const std::string foto = upload("foto.png", "image/png", "\x89PNG foto");
  const std::string plano = upload("plano.pdf", "application/pdf", "%PDF plano");
  ASSERT_EQ(foto.rfind("/opt/data/images/", 0), 0u) << foto;
  // Stored by another device: the agent lists it in one of the user's messages.
  files->put("/opt/data/work/inbox/7f_cocina.jpg", "JFIF cocina", "image/jpeg");
  files->put("/opt/data/work/inbox/8a_dibujo.svg", "<svg/>", "image/svg+xml");
  // Agent files that are no attachment of the user's: named by the agent's reply, or by
  // nobody.
  files->put("/opt/data/work/grafico-ajeno.png", "\x89PNG ajeno", "image/png");
  files->put("/opt/data/work/secrets/clave.png", "\x89PNG", "image/png");
  sessions->add({{"id", "s1"}, {"title", "Cocina"}, {"source", "desktop"}},
                {{{"id", 1}, {"role", "user"},
                  {"content", "[Imagen adjunta: \"cocina.jpg\" (disponible en /opt/data/work/inbox/7f_cocina.jpg)]\n"
                              "[Imagen adjunta: \"dibujo.svg\" (disponible en /opt/data/work/inbox/8a_dibujo.svg)]\n\n"
                              "Por favor, analiza la imagen adjunta."},
                  {"timestamp", 1763626500.0}},
                 {{"id", 2}, {"role", "assistant"},
                  {"content", "[Imagen adjunta: \"x.png\" (disponible en /opt/data/work/grafico-ajeno.png)]"},
                  {"timestamp", 1763626501.0}}});
  ASSERT_TRUE(dispatcher->call("list_messages", {{"sessionId", "s1"}}).ok);

  struct Caso {
    std::string query;
    int status;
    const char* type;  // the content type served, by the stored name's extension
  };
  const std::vector<Caso> casos = {
      {encoded(foto), 200, "image/png"},
      {encoded("/opt/data/work/inbox/7f_cocina.jpg"), 200, "image/jpeg"},
      {encoded("/opt/data/work/inbox/8a_dibujo.svg"), 200, "image/svg+xml"},
      // The same file named another way the zone rule normalises.
      {encoded("/opt/data/work//inbox/./7f_cocina.jpg"), 200, "image/jpeg"},
      // Named by an assistant message, or by nobody: not the user's attachment.
      {encoded("/opt/data/work/grafico-ajeno.png"), 403, nullptr},
      // The user's attachment, but no image.
      {encoded(plano), 403, nullptr},
      // Out of the client zone, or climbing out of it.
      {encoded("/opt/data/work/secrets/clave.png"), 403, nullptr},
      {encoded("/opt/data/work/inbox/../grafico-ajeno.png"), 403, nullptr},
      {encoded("/etc/shadow"), 403, nullptr},
      // Not a query the page writes.
      {"", 400, nullptr},
      {"ruta=", 400, nullptr},
      {"path=" + encoded(foto).substr(5), 400, nullptr},
      {encoded(foto) + "&ruta=%2Fetc%2Fshadow", 400, nullptr},
      {"ruta=%2Fopt%2Fdata%2Fimages%2Z", 400, nullptr},
      {"ruta=%2Fopt%2Fdata%2Fimages%2", 400, nullptr},
      {"ruta=%2Fopt%2Fdata%2Fwork%2Finbox%2F7f_cocina.jpg%00.png", 400, nullptr},
      {"ruta=" + std::string(si::kMaxQueryBytes, 'a') + ".png", 414, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.query.substr(0, 120));
    auto v = si::check_request(app->state, c.query);
    if (c.status == 200) {
      auto* image = std::get_if<si::Image>(&v);
      ASSERT_NE(image, nullptr) << std::get<si::Refusal>(v).reason;
      EXPECT_EQ(image->content_type, c.type);
    } else {
      auto* refusal = std::get_if<si::Refusal>(&v);
      ASSERT_NE(refusal, nullptr) << std::get<si::Image>(v).agent_path;
      EXPECT_EQ(refusal->status, c.status) << refusal->reason;
    }
  }

  // Another user signed in on this connection has none of them.
  const std::string usuario = app->config().workspace.username;
  app->edit_config([](AppConfig& c) { c.workspace.username = "otro.usuario"; });
  EXPECT_EQ(status(encoded(foto)), 403);
  app->edit_config([&](AppConfig& c) { c.workspace.username = usuario; });
  EXPECT_EQ(status(encoded(foto)), 200);
  // Signed out, nothing is served; signed in again, the listed ones come back with the
  // conversation, read from the cache this time.
  ASSERT_TRUE(dispatcher->call("logout", Json::object()).ok);
  EXPECT_EQ(app->services->stored_attachments->size(), 0u);
  app->set_api_key(kFakeApiKey);
  app->set_session_cookie(kFakeSessionCookie);
  app->state.authenticated->store(true);
  EXPECT_EQ(status(encoded(foto)), 403);
  EXPECT_EQ(status(encoded("/opt/data/work/inbox/7f_cocina.jpg")), 403);
  ASSERT_TRUE(dispatcher->call("list_messages", {{"sessionId", "s1"}}).ok);
  EXPECT_EQ(status(encoded("/opt/data/work/inbox/7f_cocina.jpg")), 200);
  app->state.authenticated->store(false);
  EXPECT_EQ(status(encoded("/opt/data/work/inbox/7f_cocina.jpg")), 403);
}

TEST_F(ImagenesEnviadas, TheImageArrivesPieceByPieceAndNoLargerThanAnAttachment) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const std::string foto = upload("grande.png", "image/png", bytes);
  files->download_piece = 256 * 1024;
  auto image = std::get<si::Image>(si::check_request(app->state, encoded(foto)));

  std::string received;
  std::size_t largest = 0;
  bool accepted_first = false;
  si::fetch(
      app->state, image, [&] { accepted_first = received.empty(); },
      [&](std::string_view piece) {
        largest = std::max(largest, piece.size());
        received.append(piece);
      });
  EXPECT_TRUE(accepted_first);
  // How many pieces arrive depends on how much the socket holds when it is read (a busy
  // machine lets more pile up), but no piece holds more than a bounded read: never the whole.
  EXPECT_LE(largest, std::size_t{2} * 1024 * 1024);
  EXPECT_TRUE(received == bytes) << received.size();

  // A stored image larger than any attachment is not read whole: the answer's length
  // refuses it before a byte is handed on, or the count stops it at the bound.
  for (std::size_t piece : {std::size_t{0}, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(piece);
    files->download_piece = piece;
    files->put(foto, std::string(si::kMaxBytes + 1, 'x'), "image/png");
    std::uint64_t handed = 0;
    try {
      si::fetch(app->state, image, nullptr, [&](std::string_view p) { handed += p.size(); });
      ADD_FAILURE() << "read past the bound";
    } catch (const CommandError& e) {
      EXPECT_EQ(si::status_of_failure(e), 413) << e.message();
    }
    EXPECT_LE(handed, si::kMaxBytes);
  }
  // Gone from the agent: the page hears it as not found.
  {
    std::lock_guard l(files->mu);
    files->files.erase(foto);
  }
  try {
    si::fetch(app->state, image, nullptr, [](std::string_view) {});
    ADD_FAILURE() << "a missing file was served";
  } catch (const CommandError& e) {
    EXPECT_EQ(si::status_of_failure(e), 404) << e.message();
  }
}

}  // namespace
}  // namespace kav::test
