// A strict JSON reader for the saved records, with the exact error sentences and positions.
//
// The reader walks a UTF-8 text from the front, one value at a time, the way a record reader asks
// for them (a u32 here, a string there, an array of records next). The first error stops it: the
// sentence and the position of the byte at which it was found are kept, every later call returns
// false, and `error()` gives "{sentence} at line {l} column {c}" (line from 1; the column counts
// the bytes of the line up to and including that byte; at the end of the input all bytes of the
// last line, so an empty input gives column 0). Arrays and objects nest at most 128 deep, skipped
// values included. Text that is not valid UTF-8 inside a string is repaired to U+FFFD.
//
// Most code does not use it directly: declare a field table (model/json_record.h) and call
// `parse_json_record<T>(text)`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

class JsonReader {
public:
    static constexpr int kMaxDepth = 128;

    explicit JsonReader(std::string_view text);

    // Scalars. `expected` is what a type error says the field takes.
    bool read_u32(std::uint32_t& out);
    bool read_u64(std::uint64_t& out);
    bool read_f64(double& out);
    bool read_bool(bool& out);
    bool read_string(std::string& out, std::string_view expected = "a string");
    // When the next value is the literal null, consumes it and sets `is_null`; otherwise consumes
    // nothing (the field's own reader then reads the value).
    bool read_null(bool& is_null);
    // An enumeration value: "Name" or {"Name": null}; sets the index into `names`.
    bool read_enum(std::span<const std::string_view> names, std::size_t& index);
    // Any well-formed value, discarded.
    bool skip_value();

    // Arrays: begin_array, then next_element until `has` is false (after reading each element),
    // then end_array. `first` starts true and is kept by the caller.
    bool begin_array(std::string_view expected);
    bool next_element(bool& first, bool& has);
    bool end_array();
    // Objects: begin_object, then next_key until `has` is false; after each key call object_colon
    // and read (or skip) the value; then end_object.
    bool begin_object(std::string_view expected);
    bool next_key(bool& first, std::string& key, bool& has);
    bool object_colon();
    bool end_object();

    // The first non-white-space byte, without consuming it; false (with the EOF error) at the end.
    bool peek_value(char& c);
    // After the top value: only white space may follow.
    bool finish();

    // Error reporting. `fail_here` places the error after the bytes consumed so far, `fail_next`
    // on the next byte; `fail_invalid_type` reads the value met to describe it ("invalid type:
    // {met}, expected {expected}"). All return false.
    bool fail_here(std::string sentence);
    bool fail_next(std::string sentence);
    bool fail_invalid_type(std::string_view expected);
    void skip_ws();

    bool failed() const { return failed_; }
    std::string error() const;  // "{sentence} at line {l} column {c}"
    const std::string& sentence() const { return sentence_; }
    std::size_t offset() const { return pos_; }
    // Whether the whole text is valid UTF-8 (else its strings are read repaired).
    bool text_is_utf8() const { return text_is_utf8_; }

private:
    struct Number {
        enum Kind { Unsigned, Signed, Float } kind = Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };
    bool at_end() const { return pos_ >= text_.size(); }
    bool parse_ident(std::string_view rest);
    bool parse_number(Number& n, bool grammar_only = false);
    bool parse_string_body(std::string& out);
    bool parse_hex4(std::uint32_t& v);
    bool enter();
    bool number_field(Number& n, std::string_view expected);

    std::string_view text_;
    bool text_is_utf8_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    std::string sentence_;
    std::size_t error_end_ = 0;  // number of bytes up to and including the failing byte
};

// Describing values in error texts.
std::string describe_string(std::string_view text);  // string "..." with specials escaped
std::string describe_variants(std::span<const std::string_view> names);

}  // namespace ostrel
