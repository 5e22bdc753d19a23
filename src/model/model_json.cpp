// The field tables of the model's records: keys, declaration order and what an absent key means.
// Each table drives the object and array readers and the state and export writers.
#include "model/model_json.h"

namespace ostrel {

namespace {
// These short names keep the tables below to one line per field.
constexpr FieldRule kReq = FieldRule::Required;
constexpr FieldRule kDef = FieldRule::Default;
constexpr FieldRule kNull = FieldRule::Nullable;
constexpr FieldRule kAdded = FieldRule::Added;

// The saved entity tag of a download. One that is not a text (a hand-edited or damaged file) is
// dropped rather than a reason to refuse the whole list: the download goes on without it.
JsonField<Download> entity_tag_field() {
    // This keeps the standard key and write, and replaces only the read. The read peeks at the
    // next value's first character. A '"' or 'n' goes through the optional-text codec, so a text
    // or null is read normally. Anything else clears etag and skips the value, and it fails only
    // when the peek or the skip fails.
    auto field = json_field<&Download::etag>("etag", kAdded);
    field.read = [](JsonReader& r, Download& d) {
        char c = 0;
        if (!r.peek_value(c)) return false;
        if (c == '"' || c == 'n') return JsonCodec<std::optional<std::string>>::read(r, d.etag);
        d.etag.reset();
        return r.skip_value();
    };
    return field;
}

// The two forms of a partial file's seal (see FileIdentity), each under its own key: the
// modification time as lists always held it, and the digest of its bytes as "content".
JsonField<FileIdentity> seal_field(std::string_view key, bool by_content) {
    // Both keys bind the same member, FileIdentity::seal. Their has_value tests are opposite on
    // sealed_by_content(), so for any identity exactly one of the two answers true.
    auto field = json_field<&FileIdentity::seal>(key, kAdded);
    if (by_content) {
        // Reading "content" sets kSealedByContent in the stored value, and writing masks it off
        // again. The file thus holds the bare number, and the key alone tells which form it is.
        // The "modified_ns" form keeps the default read and write.
        field.read = [](JsonReader& r, FileIdentity& id) {
            if (!r.read_u64(id.seal)) return false;
            id.seal |= FileIdentity::kSealedByContent;
            return true;
        };
        field.write = [](JsonWriter& w, const FileIdentity& id) { w.u64(id.seal & ~FileIdentity::kSealedByContent); };
        field.has_value = [](const FileIdentity& id) { return id.sealed_by_content(); };
    } else {
        field.has_value = [](const FileIdentity& id) { return !id.sealed_by_content(); };
    }
    return field;
}
}  // namespace

// The downloads of a list save into a few folders: a download whose folder has the same text as
// one of the last kFolders distinct folders read takes that one's path, so that the list holds
// each folder once.
template <> struct JsonCodec<DownloadStream> {
    // With 32 remembered folders, a 33rd distinct folder evicts the oldest. A later download in
    // the evicted folder then enters as a new path of its own.
    static constexpr std::size_t kFolders = 32;
    // The search is linear and compares native() text. On a match, dir is replaced by the
    // remembered instance. Otherwise dir is remembered, at the back, and the front entry is
    // dropped once the list is full. An empty path is neither shared nor remembered.
    static void share_folder(std::vector<SharedPath>& seen, SharedPath& dir) {
        if (dir.empty()) return;
        for (const SharedPath& s : seen)
            if (s.native() == dir.native()) {
                dir = s;
                return;
            }
        if (seen.size() == kFolders) seen.erase(seen.begin());
        seen.push_back(dir);
    }
    static bool read(JsonReader& r, DownloadStream& v) {
        // `seen` lives for one array read, so folders are shared only within one list.
        std::vector<SharedPath> seen;
        return read_json_array(r, [&v, &seen](JsonReader& rd) {
            Download d;
            // Each element is read into a fresh Download, and one that fails ends the whole array
            // read with false. Otherwise its folder is shared before the record is handed to the
            // stream's each().
            if (!read_json_record_into(rd, d)) return false;
            share_folder(seen, d.save_dir);
            v.each(std::move(d));
            return true;
        });
    }
};

// The key is the member name stringized, so each key matches its member's spelling.
#define F(T, M, RULE) json_field<&T::M>(#M, RULE)

std::span<const JsonField<Part>> JsonRecord<Part>::fields() {
    static const JsonField<Part> t[] = {F(Part, start, kReq), F(Part, end, kNull), F(Part, pos, kReq)};
    return t;
}

std::span<const JsonField<HlsState>> JsonRecord<HlsState>::fields() {
    static const JsonField<HlsState> t[] = {F(HlsState, total, kReq), F(HlsState, done, kReq), F(HlsState, bytes, kReq),
                                            F(HlsState, fragmented, kDef)};
    return t;
}

std::span<const JsonField<FileIdentity>> JsonRecord<FileIdentity>::fields() {
    static const JsonField<FileIdentity> t[] = {F(FileIdentity, device, kReq), F(FileIdentity, inode, kReq),
                                                F(FileIdentity, length, kReq), seal_field("modified_ns", false),
                                                seal_field("content", true)};
    return t;
}

// Order in this table is the order the writer uses when keys are not sorted. The five fields that
// read with the Added rule stand at the end.
std::span<const JsonField<Download>> JsonRecord<Download>::fields() {
    static const JsonField<Download> t[] = {
        F(Download, id, kReq),
        F(Download, url, kReq),
        F(Download, file_name, kReq),
        F(Download, save_dir, kReq),
        F(Download, category, kReq),
        F(Download, size, kNull),
        F(Download, resumable, kReq),
        F(Download, parts, kReq),
        F(Download, status, kReq),
        F(Download, last_try, kReq),
        F(Download, description, kReq),
        F(Download, connections, kReq),
        F(Download, speed_limit_kbps, kNull),
        F(Download, in_queue, kReq),
        F(Download, queue_id, kDef),
        F(Download, referer, kDef),
        F(Download, user_agent, kDef),
        F(Download, hls, kDef),
        F(Download, temp_dir, kDef),
        F(Download, server_date, kDef),
        F(Download, message, kReq),
        F(Download, last_speed, kReq),
        entity_tag_field(),
        F(Download, partial_identity, kAdded),
        F(Download, file_left, kAdded),
    };
    return t;
}

std::span<const JsonField<QueueSchedule>> JsonRecord<QueueSchedule>::fields() {
    static const JsonField<QueueSchedule> t[] = {
        F(QueueSchedule, start_at_enabled, kReq), F(QueueSchedule, start_at, kReq),
        F(QueueSchedule, stop_at_enabled, kReq), F(QueueSchedule, stop_at, kReq)};
    return t;
}

std::span<const JsonField<QueueDef>> JsonRecord<QueueDef>::fields() {
    static const JsonField<QueueDef> t[] = {F(QueueDef, id, kReq), F(QueueDef, name, kReq),
                                            F(QueueDef, schedule, kDef)};
    return t;
}

std::span<const JsonField<Credential>> JsonRecord<Credential>::fields() {
    static const JsonField<Credential> t[] = {F(Credential, pattern, kReq), F(Credential, user, kReq),
                                              F(Credential, pass_enc, kDef)};
    return t;
}

std::span<const JsonField<ProxyConfig>> JsonRecord<ProxyConfig>::fields() {
    static const JsonField<ProxyConfig> t[] = {F(ProxyConfig, mode, kReq),    F(ProxyConfig, kind, kDef),
                                               F(ProxyConfig, pac_url, kDef), F(ProxyConfig, host, kReq),
                                               F(ProxyConfig, port, kReq),    F(ProxyConfig, user, kReq)};
    return t;
}

std::span<const JsonField<ServerLimit>> JsonRecord<ServerLimit>::fields() {
    static const JsonField<ServerLimit> t[] = {F(ServerLimit, host, kReq), F(ServerLimit, connections, kReq)};
    return t;
}

std::span<const JsonField<SoundSetting>> JsonRecord<SoundSetting>::fields() {
    static const JsonField<SoundSetting> t[] = {F(SoundSetting, enabled, kReq), F(SoundSetting, path, kReq)};
    return t;
}

std::span<const JsonField<Sounds>> JsonRecord<Sounds>::fields() {
    static const JsonField<Sounds> t[] = {F(Sounds, complete, kReq), F(Sounds, failed, kReq),
                                          F(Sounds, scheduler_start, kReq), F(Sounds, scheduler_stop, kReq)};
    return t;
}

std::span<const JsonField<Quota>> JsonRecord<Quota>::fields() {
    static const JsonField<Quota> t[] = {F(Quota, enabled, kReq), F(Quota, megabytes, kReq), F(Quota, hours, kReq)};
    return t;
}

std::span<const JsonField<Settings>> JsonRecord<Settings>::fields() {
    static const JsonField<Settings> t[] = {
        F(Settings, base_dir, kReq),
        F(Settings, connections, kReq),
        F(Settings, max_at_once, kReq),
        F(Settings, watch_clipboard, kReq),
        F(Settings, start_at_enabled, kReq),
        F(Settings, start_at, kReq),
        F(Settings, stop_at_enabled, kReq),
        F(Settings, stop_at, kReq),
        F(Settings, theme, kDef),
        F(Settings, run_on_startup, kDef),
        F(Settings, category_dirs, kDef),
        F(Settings, show_start_dialog, kDef),
        F(Settings, add_to_queue_only, kDef),
        F(Settings, show_complete_dialog, kDef),
        F(Settings, auto_extensions, kDef),
        F(Settings, excluded_sites, kDef),
        F(Settings, proxy, kDef),
        F(Settings, server_limits, kDef),
        F(Settings, sounds, kDef),
        F(Settings, credentials, kDef),
        F(Settings, quota, kDef),
        F(Settings, queues, kDef),
        F(Settings, global_speed_limit_kbps, kDef),
        F(Settings, duplicate_action, kDef),
        F(Settings, user_agent, kDef),
        F(Settings, antivirus_cmd, kDef),
        F(Settings, temp_dir, kDef),
        F(Settings, use_server_date, kDef),
        F(Settings, remember_last_dir, kDef),
        F(Settings, block_key, kDef),
        F(Settings, ext_intercept, kDef),
        F(Settings, ext_video_button, kDef),
        F(Settings, language, kDef),
        F(Settings, queue_panel_on_later, kDef),
        F(Settings, queue_panel_on_batch, kDef),
        F(Settings, antivirus_enabled, kDef),
        F(Settings, antivirus_extensions, kDef),
    };
    return t;
}

// SavedState and the form it is read in share one table.
template <class S> std::span<const JsonField<S>> saved_state_fields() {
    static const JsonField<S> t[] = {F(S, settings, kReq), F(S, downloads, kReq), F(S, next_id, kReq)};
    return t;
}
std::span<const JsonField<SavedState>> JsonRecord<SavedState>::fields() { return saved_state_fields<SavedState>(); }
std::span<const JsonField<SavedStateStream>> JsonRecord<SavedStateStream>::fields() {
    return saved_state_fields<SavedStateStream>();
}

std::span<const JsonField<Export>> JsonRecord<Export>::fields() {
    // An export holds only the download list, with no settings and no next_id.
    static const JsonField<Export> t[] = {F(Export, downloads, kReq)};
    return t;
}

#undef F

}  // namespace ostrel
