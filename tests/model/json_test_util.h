// Helpers for the model tests: read one value of any JSON-codec type from a whole text, write one
// record as the state file's pretty text, and the texts of minimal records.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/model.h"

namespace ostrel::testing_util {

// One record in the pretty form (declaration order, or sorted keys).
template <JsonRecordType R> std::string write_json_record_text(const R& rec, bool sort_keys = false) {
    JsonWriter w(sort_keys);
    write_json_record(w, rec);
    return w.take();
}

template <class T> std::expected<T, std::string> parse_value(std::string_view text) {
    JsonReader r(text);
    T v{};
    if (!JsonCodec<T>::read(r, v) || !r.finish()) return std::unexpected(r.error());
    return v;
}

// The eight required settings keys, on one line.
inline std::string minimal_settings(std::string_view base_dir = "/home/u/Downloads") {
    return std::string(R"({"base_dir":")") + std::string(base_dir) +
           R"(","connections":8,"max_at_once":4,"watch_clipboard":true,"start_at_enabled":false,)"
           R"("start_at":"02:00","stop_at_enabled":false,"stop_at":"08:00"})";
}

// A download object with every required key; `extra` is spliced in before the closing brace.
inline std::string download_json(std::string_view extra = "", std::string_view drop = "") {
    std::string members[] = {R"("id":1)",           R"("url":"http://h/a.zip")",  R"("file_name":"a.zip")",
                             R"("save_dir":"/d")",  R"("category":"Compressed")", R"("resumable":true)",
                             R"("parts":[])",       R"("status":"Stopped")",      R"("last_try":"")",
                             R"("description":"")", R"("connections":8)",         R"("in_queue":false)",
                             R"("message":"")",     R"("last_speed":0.0)"};
    std::string out = "{";
    bool first = true;
    for (const auto& m : members) {
        if (!drop.empty() && m.starts_with(std::string("\"").append(drop).append("\""))) continue;
        if (!first) out += ",";
        out += m;
        first = false;
    }
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
}

}  // namespace ostrel::testing_util
