// Manifest XML reader (see xml_reader.h).
#include "dash/xml_reader.h"

#include <utility>

#include "util/utf8.h"

namespace ostrel {

namespace {

constexpr char kBroken[] = "Broken manifest";

// Keeps only what follows the last colon, so "xlink:href" gives "href", "a:b:c" gives "c", and a
// name without a colon is returned whole.
std::string local_name(std::string_view name) {
    auto colon = name.rfind(':');
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return std::string(name);
}

// Builds a new string and searches on from just past each match, so text inserted by `to` is never
// searched again within the same call.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        auto hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// Reads the attributes of a tag; false when they would take the tree past its node budget.
bool read_attributes(std::string_view rest, XmlElement& element, std::size_t& nodes) {
    for (;;) {
        // Everything before the next "=" is taken as the name, so text between attributes that has
        // no "=" is skipped over.
        auto eq = rest.find('=');
        if (eq == std::string_view::npos) return true;
        std::string name = local_name(trim_unicode(rest.substr(0, eq)));
        std::size_t p = eq + 1;
        // Skips any white space between "=" and the value, stepping by the width white_space_at
        // reports until it reports none.
        while (p < rest.size()) {
            std::size_t w = white_space_at(rest, p);
            if (w == 0) break;
            p += w;
        }
        // An unquoted value, or a value with no closing quote, ends the attribute list; true keeps
        // the attributes already read.
        if (p >= rest.size() || (rest[p] != '"' && rest[p] != '\'')) return true;
        char quote = rest[p];
        auto close = rest.find(quote, p + 1);
        if (close == std::string_view::npos) return true;
        // Attributes count against the same budget as elements, so a tag with many attributes uses
        // the budget too.
        if (++nodes > kMaxXmlNodes) return false;
        // A repeated name, including two prefixes with the same local name, keeps the later value.
        element.attributes[std::move(name)] = unescape_xml(rest.substr(p + 1, close - p - 1));
        rest.remove_prefix(close + 1);
    }
}

}  // namespace

// Returns the first child with that local name, in document order, or nullptr when there is none.
const XmlElement* XmlElement::child(std::string_view child_name) const {
    for (const auto& c : children)
        if (c.name == child_name) return &c;
    return nullptr;
}

const std::string* XmlElement::attribute(const std::string& attr) const {
    auto it = attributes.find(attr);
    return it == attributes.end() ? nullptr : &it->second;
}

std::string unescape_xml(std::string_view text) {
    std::string s(text);
    if (s.find('&') == std::string::npos) return s;
    replace_all(s, "&lt;", "<");
    replace_all(s, "&gt;", ">");
    replace_all(s, "&quot;", "\"");
    replace_all(s, "&apos;", "'");
    // Running this replacement last keeps "&amp;lt;" as the text "&lt;" instead of turning it into
    // "<".
    replace_all(s, "&amp;", "&");
    return s;
}

std::expected<XmlElement, std::string> parse_xml(std::string_view text) {
    std::vector<XmlElement> stack(1);  // bottom: the document element, not part of the result
    // The depth check keeps the stack at no more than kMaxXmlDepth + 1 entries, so a push never
    // reallocates it.
    stack.reserve(kMaxXmlDepth + 2);
    std::size_t p = 0;
    std::size_t nodes = 0;  // elements and attributes read so far
    const std::string too_large = "The manifest is too large";
    for (;;) {
        auto lt = text.find('<', p);
        if (lt == std::string_view::npos) break;
        // Trimmed text goes to the innermost open element; text outside the root lands on the
        // bottom entry and is dropped with it.
        std::string_view between = trim_unicode(text.substr(p, lt - p));
        if (!between.empty()) stack.back().text += unescape_xml(between);
        std::string_view rest = text.substr(lt);
        if (rest.starts_with("<!--")) {
            auto end = rest.find("-->");
            if (end == std::string_view::npos) return std::unexpected(kBroken);
            p = lt + end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            // The search starts after the 9 characters of "<![CDATA[", and the content is appended
            // without trimming or unescaping.
            auto end = rest.find("]]>", 9);
            if (end == std::string_view::npos) return std::unexpected(kBroken);
            stack.back().text.append(rest.substr(9, end - 9));
            p = lt + end + 3;
        } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
            auto end = rest.find('>');
            if (end == std::string_view::npos) return std::unexpected(kBroken);
            p = lt + end + 1;
        } else if (rest.starts_with("</")) {
            auto end = rest.find('>');
            // The closing tag's name is ignored: it closes the innermost open element, and a
            // closing tag with nothing open is broken.
            if (end == std::string_view::npos || stack.size() < 2) return std::unexpected(kBroken);
            XmlElement done = std::move(stack.back());
            stack.pop_back();
            stack.back().children.push_back(std::move(done));
            p = lt + end + 1;
        } else {
            std::size_t i = 1;
            char quote = 0;
            // A '>' inside a quoted value does not end the tag, so <a b="x>y"> ends at its last
            // '>'.
            for (; i < rest.size(); ++i) {
                char c = rest[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (i >= rest.size()) return std::unexpected(kBroken);
            std::string_view body = rest.substr(1, i - 1);
            // With "<br/>", the body "br/" marks the tag as self-closing, and the name read is
            // "br".
            const bool self_closing = !body.empty() && body.back() == '/';
            while (!body.empty() && body.back() == '/') body.remove_suffix(1);
            body = trim_unicode(body);
            std::size_t name_end = 0;
            while (name_end < body.size() && white_space_at(body, name_end) == 0) ++name_end;
            if (++nodes > kMaxXmlNodes) return std::unexpected(too_large);
            XmlElement element;
            element.name = local_name(body.substr(0, name_end));
            if (!read_attributes(body.substr(name_end), element, nodes)) return std::unexpected(too_large);
            if (self_closing) {
                stack.back().children.push_back(std::move(element));
            } else {
                // The stack holds the bottom entry as well, so at most kMaxXmlDepth elements can
                // be open.
                if (stack.size() > kMaxXmlDepth)
                    return std::unexpected(std::string("The manifest is nested too deeply"));
                stack.push_back(std::move(element));
            }
            p = lt + i + 1;
        }
    }
    // Any element still open at the end of the text makes the document broken.
    if (stack.size() != 1) return std::unexpected(kBroken);
    if (stack.front().children.empty()) return std::unexpected(std::string("Empty manifest"));
    // Only the first top-level element is returned; any later siblings are dropped.
    return std::move(stack.front().children.front());
}

}  // namespace ostrel
