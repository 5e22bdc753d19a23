// The strict JSON reader: scalars, arrays, objects and enumeration values, with the exact error
// sentences and the position of the byte at which each error was found.
#include "model/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "model/json_writer.h"
#include "model/text_checks.h"

namespace ostrel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of one hexadecimal digit in either case, or -1 for any other byte, which parse_hex4 turns
// into an invalid escape error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code point as UTF-8 in one to four bytes, chosen by its size. For example U+00E9 is
// below 0x800, so it takes two bytes: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
// parse_string_body never passes a surrogate value, because it rejects or pairs them first.
void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string describe_string(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "string \"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 16) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// Lists the allowed names for an unknown-variant sentence. Two names give `A` or `B`, one name
// gives `A` alone, and three or more give one of `A`, `B`, `C`. An empty span gives the words "one
// of " with nothing after them.
std::string describe_variants(std::span<const std::string_view> names) {
    std::string out;
    auto quoted = [&out](std::string_view name) {
        out += '`';
        out.append(name);
        out += '`';
    };
    if (names.size() == 2) {
        quoted(names[0]);
        out.append(" or ");
        quoted(names[1]);
        return out;
    }
    if (names.size() != 1) out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out.append(", ");
        quoted(names[i]);
    }
    return out;
}

// The whole text is checked for UTF-8 once here, so parse_string_body can copy plain runs as they
// stand and repair them only when this check failed.
JsonReader::JsonReader(std::string_view text) : text_(text), text_is_utf8_(is_valid_utf8(text)) {}

std::string JsonReader::error() const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < error_end_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return sentence_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Only these two functions set failed_, and both return early once it is set, so the kept sentence
// and position are always those of the first error. Here the error ends after the bytes consumed
// so far.
bool JsonReader::fail_here(std::string sentence) {
    if (failed_) return false;
    failed_ = true;
    sentence_ = std::move(sentence);
    error_end_ = pos_;
    return false;
}

// Also counts the byte at the current position, so the column lands on the unexpected byte; at the
// end of the text the count is clamped to the text size, which is then the same as fail_here.
bool JsonReader::fail_next(std::string sentence) {
    if (failed_) return false;
    failed_ = true;
    sentence_ = std::move(sentence);
    error_end_ = pos_ < text_.size() ? pos_ + 1 : text_.size();
    return false;
}

void JsonReader::skip_ws() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Every value reader starts here. After an earlier error it returns false at once, and when only
// white space is left it reports EOF on the position past the end.
bool JsonReader::peek_value(char& c) {
    if (failed_) return false;
    skip_ws();
    if (at_end()) return fail_next("EOF while parsing a value");
    c = text_[pos_];
    return true;
}

// Called after the top value; the first non-white byte left over is a trailing-characters error on
// that byte.
bool JsonReader::finish() {
    if (failed_) return false;
    skip_ws();
    if (!at_end()) return fail_next("trailing characters");
    return true;
}

// Matches the rest of a literal after its first byte was consumed. Each byte is consumed before it
// is compared, so "nul!" fails with expected ident with the column on the "!".
bool JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return fail_here("EOF while parsing a value");
        char c = text_[pos_++];
        if (c != expected) return fail_here("expected ident");
    }
    return true;
}

// At a '-' or a digit. Grammar errors follow the JSON number syntax; the value is an unsigned
// integer, a negative integer, or (with a fraction, an exponent or too many digits) a double.
// A value that is skipped (`grammar_only`) is valid whatever its size: 1e999 is a valid number.
bool JsonReader::parse_number(Number& n, bool grammar_only) {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    // A lone '-' at the end of the text is an invalid number, and so is a '-' followed by a
    // non-digit, which is consumed before the error.
    if (at_end()) return fail_here("invalid number");
    char c = text_[pos_++];
    if (!is_digit(c)) return fail_here("invalid number");
    // int_start..int_end covers the integer digits without the sign; from_chars reads them as the
    // magnitude.
    const std::size_t int_start = pos_ - 1;
    // A leading zero may not be followed by another digit: "01" fails on the 1, while "0.5" and
    // "0e3" pass on to the fraction and exponent checks.
    if (c == '0') {
        if (!at_end() && is_digit(text_[pos_])) return fail_next("invalid number");
    } else {
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    // A fraction needs at least one digit: "1." at the end of the text is an EOF error, and "1.x"
    // is an invalid number at the x.
    if (!at_end() && text_[pos_] == '.') {
        ++pos_;
        is_float = true;
        if (at_end()) return fail_next("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return fail_next("invalid number");
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    // The exponent takes at most one sign and needs at least one digit: "1e" at the end is an EOF
    // error and "1e+x" an invalid number at the x.
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        is_float = true;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (at_end()) return fail_here("EOF while parsing a value");
        char d = text_[pos_++];
        if (!is_digit(d)) return fail_here("invalid number");
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    // A skipped number stops after the grammar check, so its size never causes an error.
    if (grammar_only) return true;
    // An integer without fraction or exponent is tried as a 64-bit magnitude first; from_chars
    // reports an error above 18446744073709551615, and such integers fall through to the double
    // path below.
    if (!is_float) {
        std::uint64_t magnitude = 0;
        auto [p, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
        (void)p;
        if (ec == std::errc{}) {
            if (!negative) {
                n.kind = Number::Unsigned;
                n.u = magnitude;
                return true;
            }
            // A negative integer fits when its magnitude is at most 2^63. Exactly 2^63 maps to the
            // int64 minimum, because negating it as int64 would overflow. -0 (magnitude 0) and
            // magnitudes above 2^63 fall through and become doubles, so -0 gives -0.0.
            if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
                n.kind = Number::Signed;
                n.i = magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                            : -static_cast<std::int64_t>(magnitude);
                return true;
            }
        }
    }
    // Floating point: a fraction, an exponent, -0, or an integer too large for 64 bits.
    double v = 0;
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    (void)p;
    // from_chars reports out of range for both overflow and underflow, so the decimal size is
    // worked out here. For "1e400" lead is 1 and exp10 is 400, and the positive sum gives an
    // error. For "0.001e-400" lead is -2 and exp10 is -400, so the value becomes a signed zero.
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal exponent of the first digit.
        long long exp10 = 0;
        std::size_t e = token.find_first_of("eE");
        if (e != std::string_view::npos) {
            long long x = 0;
            std::size_t k = e + 1;
            bool eneg = false;
            if (token[k] == '+' || token[k] == '-') eneg = token[k++] == '-';
            // Each step is capped at one billion, so x stays bounded however many exponent digits
            // follow, and lead + exp10 cannot overflow.
            for (; k < token.size(); ++k) x = std::min<long long>(x * 10 + (token[k] - '0'), 1000000000LL);
            exp10 = eneg ? -x : x;
        }
        // Decimal position of the first significant digit: digits before the point (after leading
        // zeros), or minus the zeros right after the point.
        std::string_view mant =
            token.substr(negative ? 1 : 0, (e == std::string_view::npos ? token.size() : e) - (negative ? 1 : 0));
        std::size_t dot = mant.find('.');
        std::string_view int_part = mant.substr(0, dot);
        std::size_t nz = int_part.find_first_not_of('0');
        long long lead = 0;
        if (nz != std::string_view::npos) {
            // With a nonzero integer digit, lead counts the integer digits from it on: "00123.4"
            // gives 5 - 2 = 3.
            lead = static_cast<long long>(int_part.size() - nz);
        } else if (dot != std::string_view::npos) {
            std::string_view frac = mant.substr(dot + 1);
            std::size_t f = frac.find_first_not_of('0');
            // If the mantissa has no nonzero digit, lead is set to minus one billion, so the sum
            // is never positive and the value becomes zero.
            lead = f == std::string_view::npos ? -1000000000LL : -static_cast<long long>(f);
        }
        // A positive sum means the first significant digit stands at the units place or above, so
        // the value overflowed. Otherwise it underflowed and becomes zero with the number's sign.
        if (lead + exp10 > 0) return fail_here("number out of range");
        v = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || !std::isfinite(v)) {
        return fail_here("number out of range");
    }
    n.kind = Number::Float;
    n.f = v;
    return true;
}

// Reads exactly four hex digits into v. When fewer than four bytes are left, it moves to the end
// of the text and reports EOF there before any digit is checked; otherwise the first non-hex byte
// is consumed and reported as an invalid escape.
bool JsonReader::parse_hex4(std::uint32_t& v) {
    if (pos_ + 4 > text_.size()) {
        pos_ = text_.size();
        return fail_here("EOF while parsing a string");
    }
    v = 0;
    for (int k = 0; k < 4; ++k) {
        int d = hex_value(text_[pos_++]);
        if (d < 0) return fail_here("invalid escape");
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

// After the opening quote; consumes through the closing quote.
bool JsonReader::parse_string_body(std::string& out) {
    // Each pass copies one run of ordinary bytes in a single append, then handles one quote,
    // backslash or control byte. The run stops at any byte below 0x20, since JSON does not allow
    // those raw inside a string.
    out.clear();
    while (true) {
        std::size_t run = pos_;
        while (pos_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (pos_ > run) {
            // When the whole text failed the UTF-8 check, each run goes through
            // append_repaired_utf8 instead of being copied.
            if (text_is_utf8_)
                out.append(text_.substr(run, pos_ - run));
            else
                append_repaired_utf8(out, text_.substr(run, pos_ - run));
        }
        if (at_end()) return fail_here("EOF while parsing a string");
        char c = text_[pos_++];
        if (c == '"') return true;
        // Only a raw control byte can reach this point, because the run loop stops at nothing else
        // but quote and backslash.
        if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        if (at_end()) return fail_here("EOF while parsing a string");
        char e = text_[pos_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t n1 = 0;
                if (!parse_hex4(n1)) return false;
                // A value from DC00 to DFFF with no high surrogate before it is rejected right
                // after its four digits.
                if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                if (n1 >= 0xD800 && n1 <= 0xDBFF) {
                    if (at_end()) return fail_here("EOF while parsing a string");
                    if (text_[pos_++] != '\\') return fail_here("unexpected end of hex escape");
                    if (at_end()) return fail_here("EOF while parsing a string");
                    if (text_[pos_++] != 'u') return fail_here("unexpected end of hex escape");
                    std::uint32_t n2 = 0;
                    if (!parse_hex4(n2)) return false;
                    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                    std::uint32_t cp = (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
                    if (cp > 0x10FFFF) return fail_here("invalid unicode code point");
                    append_code_point(out, cp);
                } else {
                    append_code_point(out, n1);
                }
                break;
            }
            default: return fail_here("invalid escape");
        }
    }
}

// Reads the value found in place of the expected one, so the error can describe it; for example
// "abc" where a u64 is wanted gives invalid type: string "abc", expected u64. If that value is
// itself malformed, its own error is the one kept.
bool JsonReader::fail_invalid_type(std::string_view expected) {
    if (failed_) return false;
    skip_ws();
    if (at_end()) return fail_next("EOF while parsing a value");
    std::string met;
    char c = text_[pos_];
    switch (c) {
        case 'n':
            ++pos_;
            if (!parse_ident("ull")) return false;
            met = "null";
            break;
        case 't':
            ++pos_;
            if (!parse_ident("rue")) return false;
            met = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            if (!parse_ident("alse")) return false;
            met = "boolean `false`";
            break;
        case '"': {
            ++pos_;
            std::string s;
            if (!parse_string_body(s)) return false;
            met = describe_string(s);
            break;
        }
        case '[': met = "sequence"; break;
        case '{': met = "map"; break;
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!parse_number(n)) return false;
                // Integers are described in decimal by their kind, and all other numbers through
                // format_f64.
                if (n.kind == Number::Unsigned)
                    met = "integer `" + std::to_string(n.u) + "`";
                else if (n.kind == Number::Signed)
                    met = "integer `" + std::to_string(n.i) + "`";
                else
                    met = "floating point `" + format_f64(n.f) + "`";
                break;
            }
            return fail_next("expected value");
    }
    const std::string sentence = "invalid type: " + met + ", expected " + std::string(expected);
    // A scalar has been read whole; an array or object is reported at its opening bracket.
    return c == '[' || c == '{' ? fail_next(sentence) : fail_here(sentence);
}

// Shared start of the number readers: parses a number when the next byte can begin one, and
// otherwise describes the value met against `expected`.
bool JsonReader::number_field(Number& n, std::string_view expected) {
    char c = 0;
    if (!peek_value(c)) return false;
    if (c == '-' || is_digit(c)) return parse_number(n);
    return fail_invalid_type(expected);
}

// A negative integer is a value error, and a number with a fraction or exponent is a type error.
// Both are placed after the number; -1 gives invalid value: integer `-1`, expected u64.
bool JsonReader::read_u64(std::uint64_t& out) {
    Number n;
    if (!number_field(n, "u64")) return false;
    if (n.kind == Number::Unsigned) {
        out = n.u;
        return true;
    }
    if (n.kind == Number::Signed)
        return fail_here("invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
    return fail_here("invalid type: floating point `" + format_f64(n.f) + "`, expected u64");
}

// Also rejects unsigned values above 4294967295 as an invalid value: 4294967296 fails and
// 4294967295 is kept.
bool JsonReader::read_u32(std::uint32_t& out) {
    Number n;
    if (!number_field(n, "u32")) return false;
    if (n.kind == Number::Unsigned) {
        if (n.u > std::numeric_limits<std::uint32_t>::max())
            return fail_here("invalid value: integer `" + std::to_string(n.u) + "`, expected u32");
        out = static_cast<std::uint32_t>(n.u);
        return true;
    }
    if (n.kind == Number::Signed)
        return fail_here("invalid value: integer `" + std::to_string(n.i) + "`, expected u32");
    return fail_here("invalid type: floating point `" + format_f64(n.f) + "`, expected u32");
}

// Takes every number kind and converts integers to double; integers above 2^53 may lose precision
// in the conversion.
bool JsonReader::read_f64(double& out) {
    Number n;
    if (!number_field(n, "f64")) return false;
    out = n.kind == Number::Unsigned ? static_cast<double>(n.u)
          : n.kind == Number::Signed ? static_cast<double>(n.i)
                                     : n.f;
    return true;
}

bool JsonReader::read_bool(bool& out) {
    char c = 0;
    if (!peek_value(c)) return false;
    if (c == 't') {
        ++pos_;
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
    }
    if (c == 'f') {
        ++pos_;
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
    }
    return fail_invalid_type("a boolean");
}

bool JsonReader::read_string(std::string& out, std::string_view expected) {
    char c = 0;
    if (!peek_value(c)) return false;
    if (c != '"') return fail_invalid_type(expected);
    ++pos_;
    return parse_string_body(out);
}

// Consumes nothing when the next byte is not 'n', so the field's own reader then sees the value. A
// value that starts with n but is not null fails here with expected ident.
bool JsonReader::read_null(bool& is_null) {
    if (failed_) return false;
    skip_ws();
    is_null = false;
    if (!at_end() && text_[pos_] == 'n') {
        ++pos_;
        if (!parse_ident("ull")) return false;
        is_null = true;
    }
    return true;
}

// Called with pos_ on the opening bracket: it adds one nesting level and steps over the bracket.
// Levels 1 to 128 pass, and the 129th fails on its own bracket.
bool JsonReader::enter() {
    if (depth_ >= kMaxDepth) return fail_next("recursion limit exceeded");
    ++depth_;
    ++pos_;
    return true;
}

// Takes the name as a plain string or as a one-key object whose value is null; `index` is the
// position of the matching name in `names`. An empty object fails with expected value at the '}',
// and an unknown name fails after its string was read.
bool JsonReader::read_enum(std::span<const std::string_view> names, std::size_t& index) {
    auto match = [&](const std::string& name) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) {
                index = i;
                return true;
            }
        return fail_here("unknown variant `" + name + "`, expected " + describe_variants(names));
    };
    char c = 0;
    if (!peek_value(c)) return false;
    std::string name;
    if (c == '"') {
        ++pos_;
        return parse_string_body(name) && match(name);
    }
    if (c != '{') return fail_next("expected value");
    if (!enter()) return false;
    skip_ws();
    if (at_end()) return fail_next("EOF while parsing an object");
    if (text_[pos_] == '}') return fail_next("expected value");
    if (text_[pos_] != '"') return fail_next("key must be a string");
    ++pos_;
    if (!parse_string_body(name) || !match(name) || !object_colon()) return false;
    skip_ws();
    if (at_end()) return fail_next("EOF while parsing a value");
    if (text_[pos_] != 'n') return fail_invalid_type("unit");
    ++pos_;
    if (!parse_ident("ull")) return false;
    --depth_;
    skip_ws();
    if (at_end()) return fail_next("EOF while parsing an object");
    // Only one key is allowed, so a comma after the null fails with expected value at the comma.
    if (text_[pos_] != '}') return fail_next("expected value");
    ++pos_;
    return true;
}

// enter() runs only when the next byte is '[', so a type error leaves the depth unchanged.
bool JsonReader::begin_array(std::string_view expected) {
    char c = 0;
    if (!peek_value(c)) return false;
    if (c != '[') return fail_invalid_type(expected);
    return enter();
}

// Decides whether another element follows, leaving a ']' for end_array with has false. A comma is
// taken only after the first element, and a ']' right after that comma is a trailing comma. The
// first element needs no comma, so first is cleared when it is met.
bool JsonReader::next_element(bool& first, bool& has) {
    if (failed_) return false;
    skip_ws();
    has = false;
    if (at_end()) return fail_next("EOF while parsing a list");
    char c = text_[pos_];
    if (c == ']') return true;
    if (c == ',' && !first) {
        ++pos_;
        skip_ws();
        if (at_end()) return fail_next("EOF while parsing a value");
        if (text_[pos_] == ']') return fail_next("trailing comma");
    } else if (first) {
        first = false;
    } else {
        return fail_next("expected `,` or `]`");
    }
    has = true;
    return true;
}

// Closes the array and gives back its nesting level. When the caller stopped reading before the
// end, a comma followed by ']' is reported as a trailing comma, and a comma followed by more text
// as trailing characters.
bool JsonReader::end_array() {
    if (failed_) return false;
    skip_ws();
    if (at_end()) return fail_next("EOF while parsing a list");
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return true;
    }
    if (c == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && text_[pos_] == ']') return fail_next("trailing comma");
        return fail_next("trailing characters");
    }
    return fail_next("trailing characters");
}

bool JsonReader::begin_object(std::string_view expected) {
    char c = 0;
    if (!peek_value(c)) return false;
    if (c != '{') return fail_invalid_type(expected);
    return enter();
}

// Uses the same comma rules as next_element, and the key must be a string. The decoded key goes
// into `key`, and the colon is left for object_colon.
bool JsonReader::next_key(bool& first, std::string& key, bool& has) {
    if (failed_) return false;
    skip_ws();
    has = false;
    if (at_end()) return fail_next("EOF while parsing an object");
    char c = text_[pos_];
    if (c == '}') return true;
    if (c == ',' && !first) {
        ++pos_;
        skip_ws();
        if (at_end()) return fail_next("EOF while parsing a value");
        c = text_[pos_];
        if (c == '}') return fail_next("trailing comma");
    } else if (first) {
        first = false;
    } else {
        return fail_next("expected `,` or `}`");
    }
    if (c != '"') return fail_next("key must be a string");
    ++pos_;
    if (!parse_string_body(key)) return false;
    has = true;
    return true;
}

bool JsonReader::object_colon() {
    if (failed_) return false;
    skip_ws();
    if (at_end()) return fail_next("EOF while parsing an object");
    if (text_[pos_] != ':') return fail_next("expected `:`");
    ++pos_;
    return true;
}

// Any comma met here is reported as a trailing comma, without looking at what follows it.
bool JsonReader::end_object() {
    if (failed_) return false;
    skip_ws();
    if (at_end()) return fail_next("EOF while parsing an object");
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        --depth_;
        return true;
    }
    if (c == ',') return fail_next("trailing comma");
    return fail_next("trailing characters");
}

// Checks the grammar of any value and drops it. Nested arrays and objects go through enter() and
// the same element and key functions, so skipped values count toward the 128-level limit, and that
// limit also bounds the recursion here.
bool JsonReader::skip_value() {
    char c = 0;
    if (!peek_value(c)) return false;
    switch (c) {
        case 'n': ++pos_; return parse_ident("ull");
        case 't': ++pos_; return parse_ident("rue");
        case 'f': ++pos_; return parse_ident("alse");
        case '"': {
            ++pos_;
            std::string s;
            return parse_string_body(s);
        }
        case '[': {
            if (!enter()) return false;
            bool first = true, has = false;
            while (true) {
                if (!next_element(first, has)) return false;
                if (!has) break;
                if (!skip_value()) return false;
            }
            return end_array();
        }
        case '{': {
            if (!enter()) return false;
            bool first = true, has = false;
            std::string key;
            while (true) {
                if (!next_key(first, key, has)) return false;
                if (!has) break;
                if (!object_colon() || !skip_value()) return false;
            }
            return end_object();
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                // Only the grammar is checked, so a skipped 1e999 passes, although reading the
                // same number as a field fails as out of range.
                return parse_number(n, true);
            }
            return fail_next("expected value");
    }
}

}  // namespace ostrel
