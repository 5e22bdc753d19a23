// The pretty JSON writer of the state file and the export file.
//
// Objects and arrays put each member on its own line, indented two spaces per level; an empty
// one is "{}" or "[]"; the text ends with the top value's closing bracket, no line break after.
// Strings escape only the quote, the backslash and control characters (\b \t \n \f \r, others as
// \u00xx); every other character is written as it is, and invalid UTF-8 is repaired to U+FFFD.
// Floating-point numbers take the shortest digits that read back to the same value, laid out as
// `format_f64` describes. With `sort_keys` the record writers emit object members in ascending
// byte order of their keys (the export file); otherwise in declaration order (the state file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class JsonWriter {
public:
    explicit JsonWriter(bool sort_keys = false, std::size_t reserve = 128);

    void begin_object();
    void key(std::string_view k);  // then exactly one value
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool v);
    void u64(std::uint64_t v);
    void f64(double v);  // a value that is not finite is written null
    void string(std::string_view s);

    bool sort_keys() const { return sort_keys_; }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    // Forgets the text made so far (handed on already) and goes on from where it was, for a text
    // written out in pieces.
    void clear_text() { out_.clear(); }

private:
    void before_value();
    void newline_indent(std::size_t depth);

    struct Frame {
        bool object;
        std::size_t count;
    };
    std::string out_;
    std::vector<Frame> stack_;
    bool sort_keys_;
    bool after_key_ = false;
};

// Shortest round-trip digits of a finite double, laid out as: a whole number below 1e16 as
// digits and ".0" (123.0); with the decimal point inside the first 16 digits as plain decimals
// (1234.5); down to 0.0001 as "0.000d..." ; otherwise exponent form with a signed exponent
// (1e+16, 1.5e-7). Negative values start with "-". Not finite: "null".
std::string format_f64(double v);

// Append `s` as a JSON string (with quotes) by the rules above.
void append_json_string(std::string& out, std::string_view s);

}  // namespace ostrel
