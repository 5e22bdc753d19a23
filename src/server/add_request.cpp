/*
 * Gives AddRequest a field table for the model's generic JSON record reader, which
 * parse_add_request calls directly; only url is Required.
 */
#include "server/add_request.h"

#include "model/json_record.h"

namespace ostrel {

template <> struct JsonRecord<AddRequest> {
    static constexpr std::string_view name = "struct AddRequest";
    static std::span<const JsonField<AddRequest>> fields() {
        // Built once, on first call, and kept for the program's life, so the returned span never
        // dangles.
        static const JsonField<AddRequest> table[] = {
            json_field<&AddRequest::url>("url", FieldRule::Required),
            json_field<&AddRequest::file_name>("file_name", FieldRule::Default),
            json_field<&AddRequest::description>("description", FieldRule::Default),
            json_field<&AddRequest::referrer>("referrer", FieldRule::Default),
            json_field<&AddRequest::cookies>("cookies", FieldRule::Default),
            json_field<&AddRequest::user_agent>("user_agent", FieldRule::Default),
        };
        return table;
    }
};

std::expected<AddRequest, std::string> parse_add_request(std::string_view body) {
    return parse_json_record<AddRequest>(body);
}

}  // namespace ostrel
