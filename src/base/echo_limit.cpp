#include "base/echo_limit.hpp"

#include "base/form_encoding.hpp"

#include <cstdint>
#include <cstring>
#include <string.h>

namespace kav {

namespace {

// Marks in `covered` every stretch of `text` of `w` bytes or more that also stands in
// `input`. Any such stretch wholly holds one of the sample pieces taken every `step` bytes
// of the text, so only those are looked up (with the C library's memmem), and the match
// of each is grown both ways. A stretch already marked is skipped: a text that repeats a
// whole 10 MB input costs one pass over it.
void mark_stretches(std::string_view text, std::string_view input, std::size_t w, std::vector<bool>& covered) {
  const std::size_t k = w / 2;
  const std::size_t step = w - k + 1;
  for (std::size_t p = 0; p + k <= text.size(); p += step) {
    if (covered[p] && covered[p + k - 1]) continue;
    // The first place the piece stands, and one further in: in an input that repeats
    // itself the first may leave no room to grow to the left. Each match long enough is
    // marked; together they cover the stretch.
    for (std::size_t from : {std::size_t{0}, 2 * w}) {
      if (from >= input.size()) break;
      const void* found = ::memmem(input.data() + from, input.size() - from, text.data() + p, k);
      if (found == nullptr) break;
      const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(found) - input.data());
      std::size_t left = 0;
      while (left < p && left < q && text[p - left - 1] == input[q - left - 1]) ++left;
      std::size_t right = k;
      while (p + right < text.size() && q + right < input.size() && text[p + right] == input[q + right]) ++right;
      if (left + right >= w) {
        for (std::size_t i = p - left; i < p + right; ++i) covered[i] = true;
      }
    }
  }
}

void collect(const Json& v, std::size_t max_bytes, int depth, std::vector<std::string_view>& out) {
  constexpr std::size_t kMaxTexts = 256;
  if (depth > 64 || out.size() >= kMaxTexts) return;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > max_bytes) out.emplace_back(s);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end() && out.size() < kMaxTexts; ++it) {
      if (it.key().size() > max_bytes) out.emplace_back(it.key());
      collect(it.value(), max_bytes, depth + 1, out);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) {
      if (out.size() >= kMaxTexts) break;
      collect(e, max_bytes, depth + 1, out);
    }
  }
}

// Stretches shorter than this that a text shares with an input are taken for chance.
constexpr std::size_t kPieceBytes = 16;

struct PieceKey {
  std::uint64_t a = 0, b = 0;
  bool operator==(const PieceKey&) const = default;
};

PieceKey piece_at(const char* p) {
  PieceKey k;
  std::memcpy(&k.a, p, 8);
  std::memcpy(&k.b, p + 8, 8);
  return k;
}

std::size_t slot_of(const PieceKey& k, std::size_t mask) {
  std::uint64_t h = k.a * 0x9E3779B97F4A7C15ull ^ (k.b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<std::size_t>(h ^ (h >> 29)) & mask;
}

// The pieces of `kPieceBytes` of `text`, each once, in an open-addressed table; every input
// is then read once, piece by piece, and each piece of the text it holds marks the text's
// places of that piece. Exact (a piece is its own key) and linear in the sizes, whatever
// repeats in the text or the input.
class TextPieces {
 public:
  explicit TextPieces(std::string_view text) : text_(text) {
    const std::size_t n = text.size() - kPieceBytes + 1;
    std::size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    slots_.assign(cap, -1);
    mask_ = cap - 1;
    first_.reserve(n);
    next_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
      const PieceKey k = piece_at(text.data() + i);
      std::size_t s = slot_of(k, mask_);
      for (;;) {
        const long g = slots_[s];
        if (g < 0) {
          slots_[s] = static_cast<long>(first_.size());
          first_.push_back(i);
          last_.push_back(i);
          found_.push_back(false);
          ++left_;
          break;
        }
        if (piece_at(text.data() + first_[static_cast<std::size_t>(g)]) == k) {
          next_[last_[static_cast<std::size_t>(g)]] = static_cast<long>(i);
          last_[static_cast<std::size_t>(g)] = i;
          break;
        }
        s = (s + 1) & mask_;
      }
    }
  }

  // Marks the text's pieces that `input` holds; false once every piece was found.
  bool find_in(std::string_view input) {
    for (std::size_t j = 0; j + kPieceBytes <= input.size() && left_ > 0; ++j) {
      const PieceKey k = piece_at(input.data() + j);
      for (std::size_t s = slot_of(k, mask_);; s = (s + 1) & mask_) {
        const long g = slots_[s];
        if (g < 0) break;
        const auto gi = static_cast<std::size_t>(g);
        if (piece_at(text_.data() + first_[gi]) == k) {
          if (!found_[gi]) {
            found_[gi] = true;
            --left_;
          }
          break;
        }
      }
    }
    return left_ > 0;
  }

  void mark(std::vector<bool>& covered) const {
    for (std::size_t g = 0; g < first_.size(); ++g) {
      if (!found_[g]) continue;
      for (long i = static_cast<long>(first_[g]); i >= 0; i = next_[static_cast<std::size_t>(i)])
        for (std::size_t c = 0; c < kPieceBytes; ++c) covered[static_cast<std::size_t>(i) + c] = true;
    }
  }

 private:
  std::string_view text_;
  std::vector<long> slots_;
  std::size_t mask_ = 0;
  std::vector<std::size_t> first_, last_;
  std::vector<long> next_;
  std::vector<bool> found_;
  std::size_t left_ = 0;
};

// How an input may stand in a text besides its own bytes: as it went into a request path or
// a form (percent-encoded) and as a JSON text (an agent's answer that quotes what it was sent).
std::vector<std::string> written_forms(std::string_view input) {
  std::string percent = percent_encode(input);
  std::string json;
  try {
    json = Json(std::string(input)).dump();
    json = json.substr(1, json.size() - 2);
  } catch (const std::exception&) {
    json.clear();  // not UTF-8: no JSON writer could have quoted it
  }
  std::vector<std::string> out;
  if (percent != input) out.push_back(std::move(percent));
  if (!json.empty() && json != input) out.push_back(std::move(json));
  return out;
}

bool ends_with_ellipsis(const std::string& s) {
  constexpr std::string_view kEllipsis = "\u2026";
  return s.size() >= kEllipsis.size() && std::string_view(s).substr(s.size() - kEllipsis.size()) == kEllipsis;
}

// `text` with the stretches of it that repeat the inputs kept up to `max_bytes` in all,
// counted from the start; what goes past that is cut, and a stretch after it is "…".
std::string within_budget(std::string_view text, const std::vector<std::string_view>& inputs, std::size_t max_bytes) {
  // Larger texts were already cut stretch by stretch; the pieces' table stays small.
  constexpr std::size_t kMaxText = 1u << 20;
  if (text.size() < kPieceBytes || text.size() > kMaxText) return std::string(text);
  TextPieces pieces(text);
  bool more = true;
  for (auto input : inputs) {
    if (!more) break;
    more = pieces.find_in(input);
    for (const auto& form : written_forms(input)) {
      if (!more) break;
      more = pieces.find_in(form);
    }
  }
  std::vector<bool> covered(text.size(), false);
  pieces.mark(covered);
  std::string out;
  out.reserve(text.size());
  std::size_t budget = max_bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (!covered[i]) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && covered[end]) ++end;
    const std::string_view run = text.substr(i, end - i);
    if (run.size() <= budget) {
      out += run;
      budget -= run.size();
    } else {
      // Whole characters only, and one ellipsis for the cut, the one a first cut left after it
      // included.
      if (budget > 0) {
        std::string kept = echoed(run, budget);
        out += kept.substr(0, kept.size() - std::string_view("\u2026").size());
      }
      if (!ends_with_ellipsis(out)) out += "\u2026";
      if (text.substr(end).starts_with("\u2026")) end += std::string_view("\u2026").size();
      budget = 0;
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string limit_echoes(std::string_view text, const std::vector<std::string_view>& inputs, std::size_t max_bytes) {
  const std::size_t w = max_bytes + 1;
  if (text.size() < w) return std::string(text);
  std::vector<bool> covered(text.size(), false);
  bool any = false;
  for (auto input : inputs) {
    if (input.size() < w) continue;
    mark_stretches(text, input, w, covered);
    any = true;
  }
  if (!any) return std::string(text);
  std::string cut;
  cut.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!covered[i]) {
      cut += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && covered[end]) ++end;
    cut += echoed(text.substr(i, end - i), max_bytes);
    i = end;
  }
  return within_budget(cut, inputs, max_bytes);
}

std::vector<std::string_view> long_texts_of(const Json& args, std::size_t max_bytes) {
  std::vector<std::string_view> out;
  collect(args, max_bytes, 0, out);
  return out;
}

}  // namespace kav
