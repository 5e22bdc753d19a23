// Fuzzes the JSON record reader with state files and export files: reading never crashes, an
// error always carries its position, and whatever reads writes back to a text that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/model.h"

namespace {

void check_error(const std::string& error) {
    if (error.find(" at line ") == std::string::npos || error.find(" column ") == std::string::npos) std::abort();
}

template <class Record, class Write, class Read> void round_trip(std::string_view text, Read read, Write write) {
    auto first = read(text);
    if (!first) {
        check_error(first.error());
        return;
    }
    auto written = write(*first);
    if (!written) std::abort();
    auto second = read(*written);
    if (!second || !(*second == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<SavedState>(
        text, [](std::string_view t) { return deserialize_saved_state(t); },
        [](const SavedState& s) { return serialize_saved_state(s); });
    round_trip<Export>(
        text, [](std::string_view t) { return deserialize_export(t); },
        [](const Export& e) { return serialize_export(e.downloads); });
    auto d = parse_json_record<Download>(text);
    if (!d) check_error(d.error());
    return 0;
}
