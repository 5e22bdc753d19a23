// The field tables of the model's records (declared here, defined in model_json.cpp), so that any
// record of the model can be read with parse_json_record<T> and written with write_json_record.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "model/download.h"
#include "model/json_record.h"
#include "model/saved_state.h"
#include "model/settings.h"

namespace ostrel {

// The state file's top record as `deserialize_saved_state` reads it: the keys and rules of
// SavedState, but each download is handed to `downloads.each` as soon as it is read, so that a
// long list is never held twice.
struct DownloadStream {
    std::function<void(Download&&)> each;
};
struct SavedStateStream {
    Settings settings;
    DownloadStream downloads;
    std::uint64_t next_id = 0;
};

#define OSTREL_MODEL_RECORD(T, NAME)                   \
    template <> struct JsonRecord<T> {                 \
        static constexpr std::string_view name = NAME; \
        static std::span<const JsonField<T>> fields(); \
    };

OSTREL_MODEL_RECORD(Part, "struct Part")
OSTREL_MODEL_RECORD(HlsState, "struct HlsState")
OSTREL_MODEL_RECORD(FileIdentity, "struct FileIdentity")
OSTREL_MODEL_RECORD(Download, "struct Download")
OSTREL_MODEL_RECORD(QueueSchedule, "struct QueueSchedule")
OSTREL_MODEL_RECORD(QueueDef, "struct QueueDef")
OSTREL_MODEL_RECORD(Credential, "struct Credential")
OSTREL_MODEL_RECORD(ProxyConfig, "struct ProxyConfig")
OSTREL_MODEL_RECORD(ServerLimit, "struct ServerLimit")
OSTREL_MODEL_RECORD(SoundSetting, "struct SoundSetting")
OSTREL_MODEL_RECORD(Sounds, "struct Sounds")
OSTREL_MODEL_RECORD(Quota, "struct Quota")
OSTREL_MODEL_RECORD(Settings, "struct Settings")
OSTREL_MODEL_RECORD(SavedState, "struct SavedState")
OSTREL_MODEL_RECORD(SavedStateStream, "struct SavedState")
OSTREL_MODEL_RECORD(Export, "struct Export")

#undef OSTREL_MODEL_RECORD

}  // namespace ostrel
