// The record-rule sentences of the field-table reader.
#include "model/json_record.h"

namespace ostrel::json_detail {

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// "element" is used for exactly one field and "elements" otherwise, so 2 of 3 fields gives invalid
// length 2, expected struct X with 3 elements.
std::string invalid_length(std::size_t given, std::string_view record_name, std::size_t field_count) {
    return "invalid length " + std::to_string(given) + ", expected " + std::string(record_name) + " with " +
           std::to_string(field_count) + (field_count == 1 ? " element" : " elements");
}

}  // namespace ostrel::json_detail
