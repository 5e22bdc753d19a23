// The manifest's XML reader.
//
// A small reader of our own, enough for DASH manifests and deliberately lenient: closing tags
// are not matched against their opening tags, unquoted attribute values end a tag's attribute
// list, namespace prefixes are dropped from element and attribute names, comments, processing
// instructions and DOCTYPE are skipped, CDATA is kept as it stands. It builds the whole tree
// in one pass; nesting deeper than kMaxXmlDepth open elements is refused, so neither building
// nor dropping the tree can run out of stack, and a tree of more than kMaxXmlNodes elements
// and attributes is refused, so a manifest within its size cap cannot take much more memory
// than a few times its text.
#pragma once

#include <cstddef>
#include <list>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel {

inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::size_t kMaxXmlNodes = 150'000;

struct XmlElement {
    std::string name;                                         // local name (prefix removed)
    std::unordered_map<std::string, std::string> attributes;  // local name -> unescaped value
    // A list, not a vector: many children grow one record at a time, never copied, so a long
    // list costs its records and never three times their size at a regrowth.
    std::list<XmlElement> children;
    std::string text;  // own character data and CDATA

    const XmlElement* child(std::string_view child_name) const;
    const std::string* attribute(const std::string& attr) const;
};

// The five predefined entities, replaced one after the other (&amp; last).
std::string unescape_xml(std::string_view text);

// The root element of the document. Errors: "Broken manifest", "Empty manifest",
// "The manifest is nested too deeply", "The manifest is too large".
std::expected<XmlElement, std::string> parse_xml(std::string_view text);

}  // namespace ostrel
