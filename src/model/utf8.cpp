// UTF-8 validation and repair (one U+FFFD per maximal ill-formed subpart).
#include "model/utf8.h"

#include <cstdint>
#include <cstring>

namespace ostrel {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed; `bad` is then
// the length of the maximal subpart to replace (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // bad starts at 1, so a lead byte that begins no sequence (0x80-0xC1, 0xF5-0xFF) is replaced
  // alone.
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // lo and hi narrow only the second byte: after E0 and F0 they refuse overlong forms, after ED
  // the surrogates, after F4 anything above U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    // bad grows with each accepted byte, so a cut-short sequence is one subpart: E2 82 then "A"
    // gives bad 2 and one U+FFFD, while E0 80 fails at its second byte with bad 1, giving two.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Eight ASCII bytes at a time: most text is ASCII.
    std::uint64_t word;
    // A word with no high bit set is eight ASCII bytes and is skipped whole; the first word with
    // one falls through to a single sequence check.
    while (i + sizeof word <= s.size() && (std::memcpy(&word, s.data() + i, sizeof word), (word & 0x8080808080808080u) == 0))
      i += sizeof word;
    if (i == s.size()) break;
    std::size_t bad;
    std::size_t n = sequence_length(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_repaired_utf8(std::string& out, std::string_view s) {
  // run marks where the bytes not yet copied begin; good text is copied in one append when a bad
  // sequence or the end is reached.
  std::size_t i = 0, run = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad;
    std::size_t n = sequence_length(s, i, bad);
    if (n) {
      i += n;
      continue;
    }
    out.append(s.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  out.append(s.substr(run));
}

bool is_hidden_character(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x200C || c == 0x200D) return false;
  return c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

std::string remove_hidden_characters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    std::size_t n = sequence_length(s, i, bad);
    // Ill-formed bytes are copied as they are, one maximal subpart at a time.
    if (n == 0) {
      out.append(s.substr(i, bad));
      i += bad;
      continue;
    }
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    // E2 80 8B decodes as (0x2 << 12) | (0x00 << 6) | 0x0B = U+200B, a hidden character, so those
    // three bytes are dropped.
    char32_t c = n == 1 ? b(0)
               : n == 2 ? (b(0) & 0x1F) << 6 | (b(1) & 0x3F)
               : n == 3 ? (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)
                        : (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    if (!is_hidden_character(c)) out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

bool has_header_breaking_bytes(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_repaired_utf8(out, s);
  return out;
}

}  // namespace ostrel
