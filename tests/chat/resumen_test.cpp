// The end-of-run notice: the reply summary, the line filter, the outcome rules, the
// notice texts argument and the failed-routine notice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/aviso/resumen.hpp"
#include "base/json_limits.hpp"
#include "core/dispatcher.hpp"

namespace kav {
namespace {

using aviso::resumir_texto;

// `n` counts copies, not bytes: a two-byte character repeated 230 times gives 460 bytes. Zero
// copies give an empty string.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One row of the summary table. `what` is printed when the row fails, since the replies themselves
// are hard to tell apart.
struct SummaryCase {
  const char* what;
  std::string reply;
  std::string summary;
};

TEST(ResumenTest, SummaryTable) {
  // The UTF-8 bytes of U+2026: three bytes, but a single character.
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string w300 = repeat("a", 300);
  // 21 words of ten letters joined by spaces: 21*10 + 20 = 230 > 219; 20 words = 219.
  std::vector<std::string> tens;
  // The words run from "aaaaaaaaaa" to "uuuuuuuuuu". A different letter in each shows at once
  // where a cut fell.
  for (int i = 0; i < 21; ++i) tens.push_back(repeat(std::string(1, char('a' + i)), 10));
  std::string twenty;
  // The space goes before each word but the first, giving 20 * 10 + 19 = 219 characters, exactly
  // the most that is kept uncut.
  for (int i = 0; i < 20; ++i) twenty += (i ? " " : "") + tens[i];
  ASSERT_EQ(twenty.size(), 219u);

  // The length rows rest on one rule: above 219 characters the text is cut back to a whole word
  // and an ellipsis is added. In "one more character" the last word grows to 11 letters and no
  // longer fits, so 219 - 11 = 208 characters stay: 19 words and 18 spaces. A single word of 300
  // letters has no space to fall back to and is cut at 219.
  const std::vector<SummaryCase> cases = {
      {"empty", "", ""},
      {"memory block only", "<memory-context>recuerdo</memory-context>", ""},
      {"fenced code only", "```\nlet x = 1;\n```", ""},
      {"indented code only", "    let x = 1;\n", ""},
      {"media lines only", "MEDIA:/tmp/a.png\nMEDIA:/tmp/b.png", ""},
      {"mixed-case memory tags", "Hola <Memory-CONTEXT>secreto</MEMORY-context> mundo", "Hola mundo"},
      {"two blocks", "a <memory-context>x</memory-context> b <memory-context>y</memory-context> c", "a b c"},
      {"unclosed block drops the rest", "Antes <memory-context> nunca cerrado", "Antes"},
      {"recalled memory note", "Listo.\n\n[System note: The following is recalled memory context: blah", "Listo."},
      {"three sentences keep two", "Uno. Dos! Tres?", "Uno. Dos!"},
      {"two sentences keep both", "Uno. Dos!", "Uno. Dos!"},
      {"long word cut", w300, repeat("a", 219) + ellipsis},
      {"exactly 219 characters", twenty, twenty},
      {"one more character", twenty + "x", twenty.substr(0, 219 - 11) + ellipsis},
      {"one more word", twenty + " " + tens[20], twenty + ellipsis},
      {"inline code becomes a space", "antes `codigo` despues", "antes despues"},
      {"emphasis and links", "**negrita** llano [enlace](https://example.com/x)", "negrita llano enlace"},
      {"image loses its alt text", "mira ![alt secreto](x.png) esto", "mira esto"},
      {"warning paragraph dropped", "Bien.\n\n\xE2\x9A\xA0 cuidado\n\nFin.", "Bien. Fin."},
      {"warning line joins its paragraph", "Bien.\n\n\xE2\x9A\xA0 cuidado\nsigue\n\nFin.", "Bien. Fin."},
      {"lower-case media stays", "media:algo", "media:algo"},
      {"indented MEDIA goes", "Texto\n\n   MEDIA:/x.png", "Texto"},
      {"traceback line goes", "ok\n\nTraceback (most recent call last):\n\nfin", "ok fin"},
      {"system note anywhere goes", "ok\n\nver [System note: x]\n\nfin", "ok fin"},
      {"heading and list", "# Titulo\n\n- uno\n- dos", "Titulo uno dos"},
      {"html block skipped", "<div>\noculto\n</div>\n\nvisible", "visible"},
      {"entities resolved", "a &amp; b", "a & b"},
      {"tables stay text", "| a | b |\n|---|---|\n| 1 | 2 |", "| a | b | |---|---| | 1 | 2 |"},
      {"non-ASCII counted as characters", repeat("\xC3\xB1", 230), repeat("\xC3\xB1", 219) + ellipsis},
  };
  // EXPECT lets the remaining rows run after a failure, and c.what says which one failed.
  for (const auto& c : cases) EXPECT_EQ(resumir_texto(c.reply), c.summary) << c.what;
}

// The filter judges one line by itself. "MEDIA:" counts only at the start, after trimming, and
// only in capitals, while the traceback and system note markers count anywhere in the line.
TEST(ResumenTest, LineFilter) {
  EXPECT_FALSE(aviso::es_linea_util("MEDIA:/x"));
  EXPECT_FALSE(aviso::es_linea_util(" \t MEDIA:/x"));
  EXPECT_TRUE(aviso::es_linea_util("media:/x"));
  EXPECT_FALSE(aviso::es_linea_util("\xE2\x9A\xA0 aviso"));
  EXPECT_FALSE(aviso::es_linea_util("x Traceback (most recent call last) y"));
  EXPECT_FALSE(aviso::es_linea_util("[System note: hi"));
  // An empty line passes the filter; it is not treated as noise.
  EXPECT_TRUE(aviso::es_linea_util(""));
  EXPECT_TRUE(aviso::es_linea_util("hola"));
  // U+3000 (ideographic space) is trimmed too.
  EXPECT_FALSE(aviso::es_linea_util("\xE3\x80\x80MEDIA:/x"));
}

// The checks fix an order of precedence: focus first, then failure, then a recorded silence, and
// only then the reply's summary. Changing that order in the function would break one of the mixed
// cases below.
TEST(ResumenTest, OutcomeRules) {
  // Title, body and error body, in that order. The body stands in for a reply with no text, and
  // the error body replaces the reply of a failed run.
  const TextosDeAviso t{"Kav", "Listo", "Falló"};
  using aviso::resumir_para_aviso;
  // completed with text / without text
  EXPECT_EQ(resumir_para_aviso("Hecho.", 0, aviso::kSinRegistrar, false, t), "Hecho.");
  EXPECT_EQ(resumir_para_aviso("", 0, aviso::kSinRegistrar, false, t), "Listo");
  // failed: by the caller's verdict or by the recorded outcome; the reply is ignored
  EXPECT_EQ(resumir_para_aviso("Hecho.", 1, aviso::kSinRegistrar, false, t), "Falló");
  EXPECT_EQ(resumir_para_aviso("Hecho.", 0, aviso::kFallido, false, t), "Falló");
  // an empty error body is still a body
  EXPECT_EQ(resumir_para_aviso("x", 1, 0, false, TextosDeAviso{"Kav", "Listo", ""}), "");
  // silent outcomes show nothing; the caller's failure wins over a recorded silence
  EXPECT_EQ(resumir_para_aviso("Hecho.", 0, aviso::kSilencioso, false, t), std::nullopt);
  EXPECT_EQ(resumir_para_aviso("Hecho.", 1, aviso::kSilencioso, false, t), "Falló");
  // focus suppresses everything, failures included
  EXPECT_EQ(resumir_para_aviso("Hecho.", 0, aviso::kSinRegistrar, true, t), std::nullopt);
  EXPECT_EQ(resumir_para_aviso("Hecho.", 1, aviso::kFallido, true, t), std::nullopt);
}

// Turns the reader's outcome into a string, so that refusals and acceptance can be compared in the
// same way. An exception other than ArgError escapes and fails the test.
std::string read_error(const Json& v) {
  try {
    ArgReader<TextosDeAviso>::read(v);
  } catch (const ArgError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(ResumenTest, NoticeTextsArgument) {
  // The unknown member `x` is ignored.
  auto obj = ArgReader<TextosDeAviso>::read(Json::parse(R"({"titulo":"T","cuerpo":"C","cuerpo_error":"E","x":1})"));
  EXPECT_EQ(obj.titulo, "T");
  EXPECT_EQ(obj.cuerpo, "C");
  EXPECT_EQ(obj.cuerpo_error, "E");
  // An array is read by position: title, body, error body.
  auto arr = ArgReader<TextosDeAviso>::read(Json::parse(R"(["T","C","E"])"));
  EXPECT_EQ(arr.titulo, "T");
  EXPECT_EQ(arr.cuerpo_error, "E");

  EXPECT_EQ(read_error(Json::parse(R"({"titulo":"T","cuerpo_error":"E"})")), "missing field `cuerpo`");
  EXPECT_EQ(read_error(Json::parse(R"({"titulo":5,"cuerpo":"C","cuerpo_error":"E"})")),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_error(Json::parse(R"(["T","C"])")),
            "invalid length 2, expected struct TextosDeAviso with 3 elements");
  // Too many elements get a different message from too few, so the two lengths are checked
  // separately.
  EXPECT_EQ(read_error(Json::parse(R"(["T","C","E","F"])")), "invalid length 4, expected fewer elements in array");
  // null does not count as a missing text; it is refused as a wrong type.
  EXPECT_EQ(read_error(Json::parse(R"(["T",null,"E"])")), "invalid type: null, expected a string");
  EXPECT_EQ(read_error(Json("x")), "invalid type: string \"x\", expected struct TextosDeAviso");
}

// A member the request's text gave twice is refused by name; one the record does not have,
// or an array's texts, are not.
TEST(ResumenTest, NoticeTextsGivenTwiceInTheRequestAreRefused) {
  // Takes the JSON text of `avisos`, reads it the way a command would, and returns the error text
  // or "accepted".
  auto read = [](const std::string& avisos) -> std::string {
    // The whole request is built as text because a parsed object holds one value per name, so the
    // repetition can only be found in the text.
    const std::string text = R"({"name":"send_message","args":{"message":"hola","avisos":)" + avisos + "}}";
    Invocation inv(AppState{}, "send_message", Json::parse(text)["args"], "main");
    // The repeated names are gathered from the text and handed to the invocation, which consults
    // them when the argument is read.
    inv.repeated = repeated_members(text, "args", {"avisos"});
    try {
      (void)inv.arg<std::optional<TextosDeAviso>>("avisos");
    } catch (const InvalidArgs& e) {
      return e.what();
    }
    return "accepted";
  };
  EXPECT_EQ(read(R"({"titulo":"T","cuerpo":"C","cuerpo":"D","cuerpo_error":"E"})"),
            "invalid args `avisos` for command `send_message`: duplicate field `cuerpo`");
  // `x` is given twice as well, but it is not a field of the record, so the repetition does no
  // harm.
  EXPECT_EQ(read(R"({"titulo":"T","cuerpo":"C","cuerpo_error":"E","x":1,"x":2})"), "accepted");
  EXPECT_EQ(read(R"(["T","C","E"])"), "accepted");
  EXPECT_EQ(read("null"), "accepted");
}

class FakeFocus final : public WindowFocus {
 public:
  bool focused = false;
  bool fail = false;
  // `fail` is looked at first, so it wins over `focused`.
  bool any_window_focused() override {
    if (fail) throw std::runtime_error("no window");
    return focused;
  }
  void show_main_window() override {}
};

// Overrides notify only and inherits show. Setting `fail` makes it throw before anything is
// recorded, so `shown` lists only notices that went through.
class FakeNotifier final : public Notifier {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  bool fail = false;
  void notify(const std::string& title, const std::string& body) override {
    if (fail) throw std::runtime_error("no notification server");
    shown.emplace_back(title, body);
  }
};

// The command's value says whether a notice was shown. A focused window or a failing facility
// gives false with ok still true; only bad arguments make the call itself fail.
TEST(ResumenTest, FailedRoutineNotice) {
  auto services = std::make_shared<Services>();
  auto focus = std::make_shared<FakeFocus>();
  auto notifier = std::make_shared<FakeNotifier>();
  // The test keeps its own pointers to both fakes, so it can change their flags between calls
  // while the services use the same objects.
  services->windows = focus;
  services->notifier = notifier;
  AppState state;
  state.services = services;
  Dispatcher d(state);
  aviso::register_aviso_commands(d);
  const Json args = Json::parse(R"({"titulo":"Rutina","cuerpo":"<b>falló</b>"})");

  focus->focused = true;
  auto r = d.call("avisar_rutina_fallida", args);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, false);
  EXPECT_TRUE(notifier->shown.empty());

  focus->focused = false;
  r = d.call("avisar_rutina_fallida", args);
  EXPECT_EQ(r.value, true);
  // ASSERT, because the next lines index the first element.
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].first, "Rutina");
  EXPECT_EQ(notifier->shown[0].second, "<b>falló</b>");  // the notifier escapes markup itself

  // a failing focus query counts as unfocused; a failing notifier answers false
  focus->fail = true;
  notifier->fail = true;
  r = d.call("avisar_rutina_fallida", args);
  EXPECT_EQ(r.value, false);

  // A facility that reports it showed nothing (no notification server, or none at all)
  // answers false too, so that the page shows its own notice.
  class Unshown final : public Notifier {
   public:
    void notify(const std::string&, const std::string&) override {}
    // Returns false without throwing, which is a different way to fail from the FakeNotifier
    // above.
    bool show(const std::string&, const std::string&) override { return false; }
  };
  for (std::shared_ptr<Notifier> n : {std::shared_ptr<Notifier>(std::make_shared<Unshown>()),
                                      std::shared_ptr<Notifier>(std::make_shared<NullNotifier>())}) {
    // Swapped after the commands were registered, so this relies on the command fetching the
    // notifier from the shared services when it is called.
    services->notifier = n;
    r = d.call("avisar_rutina_fallida", args);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, false);
  }

  // A missing key has its own wording, unlike the type errors of the other commands, and it names
  // the first key that is absent.
  r = d.call("avisar_rutina_fallida", Json::parse(R"({"titulo":"x"})"));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, "invalid args `cuerpo` for command `avisar_rutina_fallida`: command avisar_rutina_fallida "
                     "missing required key cuerpo");
}

}  // namespace
}  // namespace kav
