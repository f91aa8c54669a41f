// Send limits at their boundaries, the chat payload and its attached-files note, the run
// request body, and the reply tracker's cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/chat.hpp"

namespace kav::chat {
namespace {

Json J(const char* text) { return Json::parse(text); }

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Base64 text whose decoded size is exactly `bytes` (a multiple of 3).
std::string base64_of(std::size_t bytes) { return repeat("AAAA", bytes / 3); }

TEST(SendLimitTest, MessageLengthInUtf16Units) {
  const Json none(nullptr);
  EXPECT_TRUE(check_send_limit(repeat("a", 32000), none));
  EXPECT_FALSE(check_send_limit(repeat("a", 32001), none));
  // U+1F600 is two UTF-16 units: 16000 of them are 32000 units.
  EXPECT_TRUE(check_send_limit(repeat("\xF0\x9F\x98\x80", 16000), none));
  EXPECT_FALSE(check_send_limit(repeat("\xF0\x9F\x98\x80", 16000) + "a", none));
  // U+00F1 is one unit even though it is two bytes.
  EXPECT_TRUE(check_send_limit(repeat("\xC3\xB1", 32000), none));
}

TEST(SendLimitTest, AttachmentCount) {
  EXPECT_TRUE(check_send_limit("x", J(R"(["a","b","c","d","e"])")));
  EXPECT_FALSE(check_send_limit("x", J(R"(["a","b","c","d","e","f"])")));
  EXPECT_FALSE(check_send_limit("x", J(R"([1,2,3,4,5,6])")));  // ignored values still count
}

TEST(SendLimitTest, EstimatedDecodedSize) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> size;
  };
  const std::vector<Case> cases = {
      {"AAAA", 3},
      {"AAA=", 2},
      {"AA==", 1},
      {"A===", 1},  // padding counts at most 2: 3 - 2
      {"", 0},
      {"  AAAA \n", 3},
      {"data:image/png;base64,AAAA", 3},
      {"data:nocomma", 9},  // without a comma the whole text is measured
      {base64_of(20 * 1024 * 1024 - 2), 20 * 1024 * 1024 - 2},
      {std::string(27962028, 'A'), std::nullopt},  // decodes past 20 MiB
      {std::string(27962029, 'A'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(estimated_decoded_size(c.text), c.size) << c.text.substr(0, 40);
}

TEST(SendLimitTest, DecodedTotalsAndUrls) {
  Json one = Json::array({Json{{"base64", base64_of(11 * 1024 * 1024 - 2)}}});
  EXPECT_TRUE(check_send_limit("x", one));
  Json two = Json::array({Json{{"base64", base64_of(11 * 1024 * 1024 - 2)}}, Json{{"base64", base64_of(11 * 1024 * 1024 - 2)}}});
  EXPECT_FALSE(check_send_limit("x", two));

  // A plain text attachment longer than 32000 bytes fails; a data URL is measured instead.
  EXPECT_FALSE(check_send_limit("x", Json::array({std::string(40000, 'a')})));
  EXPECT_TRUE(check_send_limit("x", Json::array({"data:image/png;base64," + std::string(40000, 'A')})));
  EXPECT_TRUE(check_send_limit("x", Json::array({std::string(32000, 'a')})));

  // The larger of base64 and data_url counts: 15 MiB + 6 MiB passes only if the max is taken.
  Json both = Json::array({Json{{"base64", base64_of(3 * 1024 * 1024)},
                                {"data_url", "data:image/png;base64," + base64_of(15 * 1024 * 1024)}},
                           Json{{"base64", base64_of(6 * 1024 * 1024)}}});
  EXPECT_FALSE(check_send_limit("x", both));
  Json smaller = Json::array({Json{{"base64", base64_of(3 * 1024 * 1024)},
                                   {"data_url", "data:image/png;base64," + base64_of(14 * 1024 * 1024)}},
                              Json{{"base64", base64_of(6 * 1024 * 1024)}}});
  EXPECT_TRUE(check_send_limit("x", smaller));
  // Non-text members count as absent.
  EXPECT_TRUE(check_send_limit("x", J(R"([{"base64": 5, "data_url": null}])")));
}

TEST(ChatPayloadTest, PlainMessage) {
  Json settings = J(R"({"system_message":"sé breve","x":1})");
  auto payload = build_chat_payload("hola", nullptr, std::vector<std::string>{}, &settings);
  EXPECT_EQ(payload.dump(), R"({"message":"hola","system_message":"sé breve"})");
  Json empty = Json::array();
  payload = build_chat_payload("hola", &empty, std::vector<std::string>{"s1"}, nullptr);
  EXPECT_EQ(payload.dump(), R"({"loaded_skill_ids":["s1"],"message":"hola"})");

  EXPECT_EQ(build_run_request(payload, "ses").dump(), R"({"input":"hola","session_id":"ses"})");
  payload = build_chat_payload("hola", nullptr, std::nullopt, &settings);
  EXPECT_EQ(build_run_request(payload, "ses").dump(), R"({"input":"hola","instructions":"sé breve","session_id":"ses"})");
}

TEST(ChatPayloadTest, AttachmentsImagesAndNote) {
  Json attachments = J(R"([
    {"name":"foto.PNG","base64":"AAAA"},
    {"name":"a.png","mime_type":"image/png","base64":"BBBB"},
    {"name":"informe.pdf","path":"/opt/data/work/inbox/informe.pdf","mime_type":"application/pdf"},
    "/opt/data/work/inbox/notas.txt",
    "data:image/jpeg;base64,CCCC",
    {"mime_type":"image/gif","data_url":"data:image/gif;base64,DDDD","base64":"EEEE"},
    42
  ])");
  auto payload = build_chat_payload("mira", &attachments, std::nullopt, nullptr);

  const Json& files = payload["files"];
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(payload["attachments"], files);
  // capital extension: not an image, data URL with the default type
  EXPECT_EQ(files[0].dump(),
            R"({"content_base64":"AAAA","data":"AAAA","mime_type":"","name":"foto.PNG","path":"",)"
            R"("url":"data:application/octet-stream;base64,AAAA"})");
  EXPECT_EQ(files[3].dump(), R"({"name":"notas.txt","path":"/opt/data/work/inbox/notas.txt"})");
  EXPECT_EQ(files[4]["name"], "jpeg;base64,CCCC");
  EXPECT_EQ(files[5]["name"], "file");
  EXPECT_EQ(files[5]["url"], "data:image/gif;base64,DDDD");

  EXPECT_EQ(payload["images"].dump(),
            R"(["data:image/png;base64,BBBB","data:image/jpeg;base64,CCCC","data:image/gif;base64,DDDD"])");
  EXPECT_EQ(payload["image_urls"][0].dump(), R"({"image_url":{"url":"data:image/png;base64,BBBB"},"type":"image_url"})");

  // Only attachments with a place in the agent's file area are listed.
  EXPECT_EQ(payload["message"],
            "mira\n\n[Archivos adjuntos disponibles:\n"
            "- informe.pdf (/opt/data/work/inbox/informe.pdf)\n"
            "- notas.txt (/opt/data/work/inbox/notas.txt)\n]");

  // Members in byte order.
  std::vector<std::string> keys;
  for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"attachments", "files", "image_urls", "images", "message"}));

  auto body = build_run_request(payload, "s");
  EXPECT_EQ(body["input"][0]["role"], "user");
  const Json& content = body["input"][0]["content"];
  ASSERT_EQ(content.size(), 4u);
  EXPECT_EQ(content[0].dump(), Json({{"text", payload["message"]}, {"type", "text"}}).dump());
  EXPECT_EQ(content[1], payload["image_urls"][0]);
  EXPECT_FALSE(body.contains("images"));
  EXPECT_FALSE(body.contains("files"));
}

TEST(ChatPayloadTest, NoteKeptOutWhenPathsAlreadyMentioned) {
  Json attachments = J(R"([{"name":"x.txt","path":"/opt/data/work/inbox/x.txt"}])");
  auto payload = build_chat_payload("ver /opt/data/work/inbox/x.txt", &attachments, std::nullopt, nullptr);
  EXPECT_EQ(payload["message"], "ver /opt/data/work/inbox/x.txt");
  payload = build_chat_payload("ver /opt/data/images", &attachments, std::nullopt, nullptr);
  EXPECT_EQ(payload["message"], "ver /opt/data/images");
  // An image without a path adds no note line.
  Json image = J(R"([{"name":"a.png","mime_type":"image/png","base64":"AAAA"}])");
  payload = build_chat_payload("hola", &image, std::nullopt, nullptr);
  EXPECT_EQ(payload["message"], "hola");
}

TEST(ReplyTrackerTest, CapsAtCharacterBoundaryAndCompletedReplaces) {
  ReplyTracker t;
  // 70,000 bytes of deltas, in pieces of a 3-byte character so the cap falls inside one.
  const std::string piece = repeat("\xE2\x82\xAC", 1000);  // 3000 bytes
  for (int i = 0; i < 24; ++i) t.track(Json{{"type", "assistant.delta"}, {"delta", piece}});
  EXPECT_EQ(t.text.size(), 65535u);  // 21845 whole characters
  EXPECT_EQ(t.text.substr(t.text.size() - 3), "\xE2\x82\xAC");
  t.track(Json{{"type", "assistant.delta"}, {"delta", "a"}});
  EXPECT_EQ(t.text.size(), 65536u);
  t.track(Json{{"type", "assistant.delta"}, {"delta", "b"}});
  EXPECT_EQ(t.text.size(), 65536u);

  t.track(Json{{"type", "assistant.completed"}, {"content", "Final."}});
  EXPECT_EQ(t.text, "Final.");
  EXPECT_TRUE(t.completed);
  t.track(Json{{"type", "assistant.delta"}, {"delta", "más"}});
  EXPECT_EQ(t.text, "Final.");

  EXPECT_EQ(t.outcome, aviso::kSinRegistrar);
  t.track(Json{{"type", "run.cancelled"}});
  EXPECT_EQ(t.outcome, aviso::kSilencioso);
  t.track(Json{{"type", "error"}, {"message", "x"}});
  EXPECT_EQ(t.outcome, aviso::kFallido);
  t.track(Json{{"type", "run.interrupted"}});
  EXPECT_EQ(t.outcome, aviso::kSilencioso);
}

}  // namespace
}  // namespace kav::chat
