// Field tables: one table per record drives its reader (object and array form) and both writers.
//
// A record type R becomes readable and writable by specialising JsonRecord<R> with its name for
// error texts and its table of saved fields in declaration order:
//
//   struct AddRequest { std::string url, file_name, description, referrer, cookies, user_agent; };
//
//   template <> struct JsonRecord<AddRequest> {
//     static constexpr std::string_view name = "struct AddRequest";
//     static std::span<const JsonField<AddRequest>> fields() {
//       static const JsonField<AddRequest> table[] = {
//           json_field<&AddRequest::url>("url", FieldRule::Required),
//           json_field<&AddRequest::file_name>("file_name", FieldRule::Default),
//           ...};
//       return table;
//     }
//   };
//
//   std::expected<AddRequest, std::string> r = parse_json_record<AddRequest>(body);
//
// Field rules: Required (absent key: "missing field `key`"); Default (absent key keeps the value
// that the record's default constructor gives the member, so member initializers are the
// defaults); Nullable (an optional member without a declared default: absent in object form is
// none, but the array form must give it); Added (an optional member added in a later version:
// read like Default, and written only when it holds a value, so that a record without it is
// saved exactly as before). Supported member types: std::uint32_t, std::uint64_t,
// double, bool, std::string, std::filesystem::path, SharedPath, the enumerations of model/enums.h,
// std::optional<T> and OutOfLine<T> (null = none), std::vector<T> of any of these,
// std::map<std::string, path> and any record with its own JsonRecord specialisation. The array form lists the saved fields in
// table order and may end early only where every remaining field has the rule Default or Added.
// At most 64 fields per record.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/enums.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/out_of_line.h"
#include "model/shared_path.h"

namespace ostrel {

enum class FieldRule : std::uint8_t { Required, Default, Nullable, Added };

// A 64-bit fingerprint of what a record's text would hold, taken from the values themselves
// (no text is made): equal records give equal fingerprints, and a changed saved member changes
// it but for a 2^-64 chance. Members outside the field tables (run-time ones) do not count.
struct JsonFingerprint {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void add(std::uint64_t v) { value ^= v + 0x9e3779b97f4a7c15ull + (value << 6) + (value >> 2); }
    void add_text(std::string_view s) {
        add(std::hash<std::string_view>{}(s));
        add(s.size());
    }
};

template <class R> struct JsonField {
    std::string_view key;
    FieldRule rule;
    bool (*read)(JsonReader&, R&);
    void (*write)(JsonWriter&, const R&);
    bool (*has_value)(const R&);  // for Added: whether the member is written
    void (*hash)(JsonFingerprint&, const R&);
};

// Specialise for each record (see above).
template <class R> struct JsonRecord;

template <class R>
concept JsonRecordType = requires {
    { JsonRecord<R>::name } -> std::convertible_to<std::string_view>;
    JsonRecord<R>::fields();
};

template <class T> struct JsonCodec;

template <> struct JsonCodec<std::uint32_t> {
    static bool read(JsonReader& r, std::uint32_t& v) { return r.read_u32(v); }
    static void write(JsonWriter& w, std::uint32_t v) { w.u64(v); }
    static void hash(JsonFingerprint& f, std::uint32_t v) { f.add(v); }
};
template <> struct JsonCodec<std::uint64_t> {
    static bool read(JsonReader& r, std::uint64_t& v) { return r.read_u64(v); }
    static void write(JsonWriter& w, std::uint64_t v) { w.u64(v); }
    static void hash(JsonFingerprint& f, std::uint64_t v) { f.add(v); }
};
template <> struct JsonCodec<double> {
    static bool read(JsonReader& r, double& v) { return r.read_f64(v); }
    // The model's doubles are speeds: one that is not finite is saved as 0.0, never as null
    // (null would make the file unreadable).
    static void write(JsonWriter& w, double v) { w.f64(std::isfinite(v) ? v : 0.0); }
    static void hash(JsonFingerprint& f, double v) { f.add(std::bit_cast<std::uint64_t>(std::isfinite(v) ? v : 0.0)); }
};
template <> struct JsonCodec<bool> {
    static bool read(JsonReader& r, bool& v) { return r.read_bool(v); }
    static void write(JsonWriter& w, bool v) { w.boolean(v); }
    static void hash(JsonFingerprint& f, bool v) { f.add(v ? 1 : 2); }
};
template <> struct JsonCodec<std::string> {
    static bool read(JsonReader& r, std::string& v) { return r.read_string(v); }
    static void write(JsonWriter& w, const std::string& v) { w.string(v); }
    static void hash(JsonFingerprint& f, const std::string& v) { f.add_text(v); }
};
template <> struct JsonCodec<std::filesystem::path> {
    static bool read(JsonReader& r, std::filesystem::path& v) {
        std::string s;
        if (!r.read_string(s, "path string")) return false;
        v = std::move(s);
        return true;
    }
    static void write(JsonWriter& w, const std::filesystem::path& v) { w.string(v.native()); }
    static void hash(JsonFingerprint& f, const std::filesystem::path& v) { f.add_text(v.native()); }
};

template <> struct JsonCodec<SharedPath> {
    static bool read(JsonReader& r, SharedPath& v) {
        std::filesystem::path p;
        if (!JsonCodec<std::filesystem::path>::read(r, p)) return false;
        v = std::move(p);
        return true;
    }
    static void write(JsonWriter& w, const SharedPath& v) { JsonCodec<std::filesystem::path>::write(w, v.get()); }
    static void hash(JsonFingerprint& f, const SharedPath& v) { JsonCodec<std::filesystem::path>::hash(f, v.get()); }
};

template <class E>
requires std::is_enum_v<E> && requires { EnumNames<E>::names; }
struct JsonCodec<E> {
    static bool read(JsonReader& r, E& v) {
        std::size_t i = 0;
        if (!r.read_enum(enum_names<E>(), i)) return false;
        v = static_cast<E>(i);
        return true;
    }
    static void write(JsonWriter& w, E v) { w.string(enum_name(v)); }
    static void hash(JsonFingerprint& f, E v) { f.add(static_cast<std::uint64_t>(v)); }
};

// std::optional<T> and OutOfLine<T>: null is none.
template <class O, class T> struct JsonOptionalCodec {
    static bool read(JsonReader& r, O& v) {
        bool is_null = false;
        if (!r.read_null(is_null)) return false;
        if (is_null) {
            v.reset();
            return true;
        }
        T t{};
        if (!JsonCodec<T>::read(r, t)) return false;
        v = std::move(t);
        return true;
    }
    static void write(JsonWriter& w, const O& v) {
        if (v)
            JsonCodec<T>::write(w, *v);
        else
            w.null();
    }
    static void hash(JsonFingerprint& f, const O& v) {
        f.add(v ? 1 : 0);
        if (v) JsonCodec<T>::hash(f, *v);
    }
};
template <class T> struct JsonCodec<std::optional<T>> : JsonOptionalCodec<std::optional<T>, T> {};
template <class T> struct JsonCodec<OutOfLine<T>> : JsonOptionalCodec<OutOfLine<T>, T> {};

// A JSON array of any length: `element(r)` reads each element.
template <class F> bool read_json_array(JsonReader& r, F&& element) {
    if (!r.begin_array("a sequence")) return false;
    bool first = true, has = false;
    while (true) {
        if (!r.next_element(first, has)) return false;
        if (!has) break;
        if (!element(r)) return false;
    }
    return r.end_array();
}

template <class T> struct JsonCodec<std::vector<T>> {
    static bool read(JsonReader& r, std::vector<T>& v) {
        v.clear();
        return read_json_array(r, [&v](JsonReader& rd) {
            T t{};
            if (!JsonCodec<T>::read(rd, t)) return false;
            v.push_back(std::move(t));
            return true;
        });
    }
    static void write(JsonWriter& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& t : v) JsonCodec<T>::write(w, t);
        w.end_array();
    }
    static void hash(JsonFingerprint& f, const std::vector<T>& v) {
        f.add(v.size());
        for (const auto& t : v) JsonCodec<T>::hash(f, t);
    }
};

// A map from text to path; a key given twice keeps its last value.
template <> struct JsonCodec<std::map<std::string, std::filesystem::path>> {
    static bool read(JsonReader& r, std::map<std::string, std::filesystem::path>& v) {
        if (!r.begin_object("a map")) return false;
        v.clear();
        bool first = true, has = false;
        std::string key;
        while (true) {
            if (!r.next_key(first, key, has)) return false;
            if (!has) break;
            std::filesystem::path p;
            if (!r.object_colon() || !JsonCodec<std::filesystem::path>::read(r, p)) return false;
            v[key] = std::move(p);
        }
        return r.end_object();
    }
    static void write(JsonWriter& w, const std::map<std::string, std::filesystem::path>& v) {
        w.begin_object();
        for (const auto& [k, p] : v) {
            w.key(k);
            JsonCodec<std::filesystem::path>::write(w, p);
        }
        w.end_object();
    }
    static void hash(JsonFingerprint& f, const std::map<std::string, std::filesystem::path>& v) {
        f.add(v.size());
        for (const auto& [k, p] : v) {
            f.add_text(k);
            f.add_text(p.native());
        }
    }
};

namespace json_detail {
template <class> struct MemberOf;
template <class C, class T> struct MemberOf<T C::*> {
    using Owner = C;
    using Type = T;
};
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t given, std::string_view record_name, std::size_t field_count);
}  // namespace json_detail

// One entry of a field table: the member, its JSON key and its rule.
template <auto Member>
constexpr JsonField<typename json_detail::MemberOf<decltype(Member)>::Owner> json_field(std::string_view key,
                                                                                        FieldRule rule) {
    using Owner = typename json_detail::MemberOf<decltype(Member)>::Owner;
    using Type = typename json_detail::MemberOf<decltype(Member)>::Type;
    bool (*has_value)(const Owner&) = [](const Owner&) { return true; };
    if constexpr (requires(const Type& t) { t.has_value(); })
        has_value = [](const Owner& o) { return (o.*Member).has_value(); };
    // A member that is only ever read has no writer.
    void (*write)(JsonWriter&, const Owner&) = nullptr;
    void (*hash)(JsonFingerprint&, const Owner&) = nullptr;
    if constexpr (requires(JsonWriter & w, const Type& t) { JsonCodec<Type>::write(w, t); }) {
        write = [](JsonWriter& w, const Owner& o) { JsonCodec<Type>::write(w, o.*Member); };
        hash = [](JsonFingerprint& f, const Owner& o) { JsonCodec<Type>::hash(f, o.*Member); };
    }
    return {key,   rule,      [](JsonReader& r, Owner& o) { return JsonCodec<Type>::read(r, o.*Member); },
            write, has_value, hash};
}

// Reads one record (object or array form) at the reader's position into `rec`, which holds the
// values the record's default constructor gives (an absent field keeps its value). On failure
// `rec` holds part of the text.
template <JsonRecordType R> bool read_json_record_into(JsonReader& r, R& rec) {
    const auto fields = JsonRecord<R>::fields();
    const std::string_view name = JsonRecord<R>::name;
    if (fields.size() > 64) return r.fail_here("too many fields in " + std::string(name));
    char c = 0;
    if (!r.peek_value(c)) return false;
    if (c == '{') {
        if (!r.begin_object(name)) return false;
        std::uint64_t seen = 0;
        bool first = true, has = false;
        std::string key;
        std::size_t expected = 0;  // keys mostly come in table order: the search starts at the next one
        while (true) {
            if (!r.next_key(first, key, has)) return false;
            if (!has) break;
            std::size_t i = fields.size();
            for (std::size_t k = 0; k < fields.size(); ++k)
                if (const std::size_t j = (expected + k) % fields.size(); fields[j].key == key) {
                    i = j;
                    break;
                }
            if (i == fields.size()) {
                if (!r.object_colon() || !r.skip_value()) return false;
                continue;
            }
            if (seen & (std::uint64_t{1} << i)) {
                r.skip_ws();
                return r.fail_here(json_detail::duplicate_field(key));
            }
            seen |= std::uint64_t{1} << i;
            expected = i + 1;
            if (!r.object_colon() || !fields[i].read(r, rec)) return false;
        }
        if (!r.end_object()) return false;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!(seen & (std::uint64_t{1} << i)) && fields[i].rule == FieldRule::Required)
                return r.fail_here(json_detail::missing_field(fields[i].key));
    } else if (c == '[') {
        if (!r.begin_array(name)) return false;
        bool first = true, has = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!r.next_element(first, has)) return false;
            if (!has) {
                for (std::size_t j = i; j < fields.size(); ++j)
                    if (fields[j].rule != FieldRule::Default && fields[j].rule != FieldRule::Added) {
                        if (!r.end_array()) return false;
                        // Fields added later are not counted: the text names the record as it always was.
                        const auto added = std::count_if(fields.begin(), fields.end(), [](const JsonField<R>& f) {
                            return f.rule == FieldRule::Added;
                        });
                        return r.fail_here(
                            json_detail::invalid_length(i, name, fields.size() - static_cast<std::size_t>(added)));
                    }
                break;
            }
            if (!fields[i].read(r, rec)) return false;
        }
        if (!r.end_array()) return false;
    } else {
        return r.fail_invalid_type(name);
    }
    return true;
}

// Reads one record (object or array form) at the reader's position; `out` is set on success only.
template <JsonRecordType R> bool read_json_record(JsonReader& r, R& out) {
    R rec{};
    if (!read_json_record_into(r, rec)) return false;
    out = std::move(rec);
    return true;
}

// Field order for writing: declaration order, or by key for a sorted writer.
template <JsonRecordType R> void write_json_record(JsonWriter& w, const R& rec) {
    const auto fields = JsonRecord<R>::fields();
    auto write_field = [&](const JsonField<R>& f) {
        if (f.rule == FieldRule::Added && !f.has_value(rec)) return;
        w.key(f.key);
        f.write(w, rec);
    };
    w.begin_object();
    if (w.sort_keys()) {
        // Never destroyed: records are also written on threads that are never joined.
        static const auto& order = *new std::vector<std::size_t>([&] {
            std::vector<std::size_t> o(fields.size());
            for (std::size_t i = 0; i < o.size(); ++i) o[i] = i;
            std::sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return fields[a].key < fields[b].key; });
            return o;
        }());
        for (std::size_t i : order) write_field(fields[i]);
    } else {
        for (const auto& f : fields) write_field(f);
    }
    w.end_object();
}

// Every saved field in table order; an Added field without a value counts as absent.
template <JsonRecordType R> void hash_json_record(JsonFingerprint& f, const R& rec) {
    for (const auto& field : JsonRecord<R>::fields()) {
        const bool present = field.rule != FieldRule::Added || field.has_value(rec);
        f.add(present ? 1 : 0);
        if (present) field.hash(f, rec);
    }
}

template <JsonRecordType R> struct JsonCodec<R> {
    static bool read(JsonReader& r, R& v) { return read_json_record(r, v); }
    static void write(JsonWriter& w, const R& v) { write_json_record(w, v); }
    static void hash(JsonFingerprint& f, const R& v) { hash_json_record(f, v); }
};

// The fingerprint of one record (see JsonFingerprint).
template <JsonRecordType R> std::uint64_t json_fingerprint(const R& rec) {
    JsonFingerprint f;
    hash_json_record(f, rec);
    return f.value;
}

// A whole text holding one record: the record, or "{sentence} at line {l} column {c}".
template <JsonRecordType R> std::expected<R, std::string> parse_json_record(std::string_view text) {
    JsonReader r(text);
    R out{};
    if (!read_json_record(r, out) || !r.finish()) return std::unexpected(r.error());
    return out;
}

}  // namespace ostrel
