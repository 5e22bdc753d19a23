// Reading and writing the state file and the export file, and the repairs applied on loading.
#include "model/saved_state.h"

#include <cmath>

#include "model/model_json.h"
#include "model/rules.h"
#include "model/text_checks.h"

namespace ostrel {

std::string clean_file_name_component(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) out += (c == '/' || c == '\0') ? '_' : c;
    if (out.empty() || out == "." || out == "..") return "download";
    return out;
}

bool repair_loaded_download(Download& d) {
    bool changed = false;
    if (std::string name = clean_file_name_component(d.file_name); name != d.file_name) {
        d.file_name = std::move(name);
        changed = true;
    }
    for (std::string* header : {&d.referer, &d.user_agent})
        if (has_header_breaking_bytes(*header)) {
            header->clear();
            changed = true;
        }
    bool broken = false;
    for (Part& p : d.parts) {
        if (p.end && *p.end < p.start) broken = true;
    }
    if (broken) {
        // The ranges cannot be trusted: start the transfer again from nothing.
        d.parts.clear();
        changed = true;
    } else {
        for (Part& p : d.parts) {
            if (p.pos < p.start) p.pos = p.start, changed = true;
            if (p.end && p.pos > *p.end) p.pos = *p.end, changed = true;
        }
    }
    // Parts that leave a hole or cover a range twice would finish with wrong bytes: start again.
    if (reset_parts_unless_they_cover_the_file(d)) changed = true;
    // A count someone typed into the file: never more connections than the engine opens.
    if (const std::uint32_t n = clamp_connections(d.connections); n != d.connections) d.connections = n, changed = true;
    if (d.hls && d.hls->done > d.hls->total) d.hls->done = d.hls->total, changed = true;
    if (!std::isfinite(d.last_speed) || d.last_speed < 0) d.last_speed = 0, changed = true;
    d.speed = 0;
    d.active_connections = 0;
    return changed;
}

bool write_saved_state_text(const Settings& settings, const DownloadSource& downloads, std::uint64_t next_id,
                            const std::function<bool(std::string_view)>& put) {
    constexpr std::size_t kPiece = 1 << 20;
    JsonWriter w(false, kPiece + 64 * 1024);
    bool ok = true;
    auto send_written_piece = [&] {
        if (ok && !w.text().empty()) ok = put(w.text());
        w.clear_text();
    };
    // The members of SavedState in their table's order (a test holds the two to the same text).
    w.begin_object();
    w.key("settings");
    write_json_record(w, settings);
    w.key("downloads");
    w.begin_array();
    downloads([&](const Download& d) {
        if (!ok) return;
        write_json_record(w, d);
        if (w.text().size() >= kPiece) send_written_piece();
    });
    w.end_array();
    w.key("next_id");
    w.u64(next_id);
    w.end_object();
    send_written_piece();
    return ok;
}

std::expected<std::string, std::string> serialize_saved_state(const SavedState& state) {
    std::string text;
    write_saved_state_text(
        state.settings,
        [&](const DownloadVisitor& visit) {
            for (const Download& d : state.downloads) visit(d);
        },
        state.next_id,
        [&](std::string_view piece) {
            text += piece;
            return true;
        });
    return text;
}

std::expected<std::string, std::string> serialize_export(const std::vector<Download>& downloads) {
    JsonWriter w(true, 128);
    w.begin_object();
    w.key("downloads");
    // What a partial file was on this disk, and a file left on it, mean nothing elsewhere: an
    // export never carries them.
    w.begin_array();
    for (const Download& d : downloads) {
        if (!d.partial_identity && !d.file_left) {
            JsonCodec<Download>::write(w, d);
            continue;
        }
        Download plain = d;
        plain.partial_identity.reset();
        plain.file_left.reset();
        JsonCodec<Download>::write(w, plain);
    }
    w.end_array();
    w.key("version");
    w.u64(1);
    w.end_object();
    return w.take();
}

std::expected<SavedState, std::string> deserialize_saved_state(std::string_view text, bool* repaired,
                                                               const DownloadSink& each) {
    JsonReader r(text);
    SavedState state;
    SavedStateStream read;
    bool mended = false;
    read.downloads.each = [&](Download&& d) {
        mended = repair_loaded_download(d) || mended;
        if (each)
            each(std::move(d));
        else
            state.downloads.push_back(std::move(d));
    };
    const bool ok = read_json_record_into(r, read) && r.finish();
    if (repaired) *repaired = !r.text_is_utf8() || (ok && mended);
    if (!ok) return std::unexpected(r.error());
    state.settings = std::move(read.settings);
    state.next_id = read.next_id;
    return state;
}

std::expected<Export, std::string> deserialize_export(std::string_view text) {
    auto ex = parse_json_record<Export>(text);
    if (ex)
        for (Download& d : ex->downloads) {
            repair_loaded_download(d);
            d.partial_identity.reset();  // an imported download starts over
            d.file_left.reset();
        }
    return ex;
}

}  // namespace ostrel
