// The pretty JSON writer and the shortest float layout.
#include "model/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "model/text_checks.h"

namespace ostrel {

// The shortest round-trip digits come from std::to_chars in scientific form with no precision
// given. The mantissa without its point becomes `digits`, and the exponent is read back as an int.
// p is how many digits stand before the decimal point. Example: 1234.5 gives "1.2345e+03", so
// digits "12345", n 5, exponent 3, p 4, which takes the second branch and yields "1234.5".
std::string format_f64(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    // 64 bytes hold any double in scientific form, so the error code is left unread.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    (void)ec;
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (!s.empty() && s[0] == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    std::size_t epos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, epos))
        if (c != '.') digits += c;
    // atoi accepts the sign to_chars writes, so "+03" reads as 3 and "-07" as -7.
    const int exponent = std::atoi(std::string(s.substr(epos + 1)).c_str());
    const int n = static_cast<int>(digits.size());
    const int p = exponent + 1;  // value = 0.d1...dn * 10^p
    // A whole number pads with zeros. 1500.0 comes as "1.5e+03", with digits "15" and p 4, giving
    // "15" + "00" + ".0". Zero comes as "0e+00" with p 1 and n 1, giving "0.0". 1e16 has p 17 and
    // falls through to exponent form.
    if (p >= n && p <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(p - n), '0');
        out += ".0";
    } else if (p >= 1 && p <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(p));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(p));
    } else if (p >= -4 && p <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        out += std::to_string(std::abs(exponent));
    }
    return out;
}

// Input is repaired before scanning, so the text written is valid UTF-8. `run` marks the start of
// the stretch not yet copied, so unescaped bytes are appended in bulk rather than one by one.
void append_json_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string repaired;
    if (!is_valid_utf8(s)) {
        repaired = repair_utf8(s);
        s = repaired;
    }
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Every byte at or above 0x20 passes, including 0x7F and every byte of a multi-byte UTF-8
        // character.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    // This copies the tail after the last escaped byte, or the whole text when nothing was
    // escaped.
    out.append(s.substr(run));
    out += '"';
}

JsonWriter::JsonWriter(bool sort_keys, std::size_t reserve) : sort_keys_(sort_keys) { out_.reserve(reserve); }

void JsonWriter::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

// A value right after a key stays on the key's line and takes no comma, because key() already
// counted it. A top-level value gets no separator. Any other value is counted in the open frame
// and begins a new line at that frame's depth.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    // The post-increment puts a comma before every member except the first.
    if (f.count++) out_ += ',';
    newline_indent(stack_.size());
}

// This uses stack_.back(), so a frame must be open. The key itself counts the member, and
// after_key_ makes the following value skip counting and indenting.
void JsonWriter::key(std::string_view k) {
    Frame& f = stack_.back();
    if (f.count++) out_ += ',';
    newline_indent(stack_.size());
    append_json_string(out_, k);
    out_ += ": ";
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    // The frame is pushed after the bracket, so the bracket counts as one value of the parent
    // frame.
    stack_.push_back({true, 0});
}

void JsonWriter::end_object() {
    // A frame that got members closes on its own line at the parent's depth, lining up with the
    // opener. An empty one closes at once as "{}".
    const bool any = stack_.back().count > 0;
    stack_.pop_back();
    if (any) newline_indent(stack_.size());
    out_ += '}';
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({false, 0});
}

void JsonWriter::end_array() {
    {
        // As in end_object, an empty array stays "[]", and a filled one closes at the parent's
        // depth.
        const bool any = stack_.back().count > 0;
        stack_.pop_back();
        if (any) newline_indent(stack_.size());
        out_ += ']';
    }
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void JsonWriter::u64(std::uint64_t v) {
    before_value();
    out_ += std::to_string(v);
}

void JsonWriter::f64(double v) {
    before_value();
    out_ += format_f64(v);
}

void JsonWriter::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}

}  // namespace ostrel
