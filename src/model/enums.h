// The eight closed sets of named values of the data model.
//
// In memory a value is one unsigned byte holding its index in the declaration order below; that
// order is fixed (other code stores and compares the numbers). In the saved files a value is the
// JSON string of its name, exactly as the names table spells it. `enum_name` gives that name,
// `enum_from_name` the reverse (exact, case-sensitive), `enum_names<E>()` every name in order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ostrel {

enum class DownloadStatus : std::uint8_t { Stopped, Connecting, Downloading, Complete, Error };
enum class Category : std::uint8_t { Compressed, Documents, Music, Programs, Video, General };
enum class Theme : std::uint8_t { Dark, Light };
enum class Language : std::uint8_t { English, Persian };
enum class DuplicateAction : std::uint8_t { Ask, AutoRename, Skip };
// Off is saved as "Off"; the option page and the browser's configuration call it "None".
enum class BlockKey : std::uint8_t { Alt, Ctrl, Shift, Off };
enum class ProxyMode : std::uint8_t { None, System, Pac, Manual };
enum class ProxyKind : std::uint8_t { Http, Socks5 };

// Names of each enumeration's values, in value order.
template <class E> struct EnumNames;
template <> struct EnumNames<DownloadStatus> {
    static constexpr std::string_view names[] = {"Stopped", "Connecting", "Downloading", "Complete", "Error"};
};
template <> struct EnumNames<Category> {
    static constexpr std::string_view names[] = {"Compressed", "Documents", "Music", "Programs", "Video", "General"};
};
template <> struct EnumNames<Theme> { static constexpr std::string_view names[] = {"Dark", "Light"}; };
template <> struct EnumNames<Language> { static constexpr std::string_view names[] = {"English", "Persian"}; };
template <> struct EnumNames<DuplicateAction> {
    static constexpr std::string_view names[] = {"Ask", "AutoRename", "Skip"};
};
template <> struct EnumNames<BlockKey> { static constexpr std::string_view names[] = {"Alt", "Ctrl", "Shift", "Off"}; };
template <> struct EnumNames<ProxyMode> {
    static constexpr std::string_view names[] = {"None", "System", "Pac", "Manual"};
};
template <> struct EnumNames<ProxyKind> { static constexpr std::string_view names[] = {"Http", "Socks5"}; };

template <class E> constexpr std::span<const std::string_view> enum_names() { return EnumNames<E>::names; }

// The saved name of a value ("" for a number outside the enumeration).
template <class E> constexpr std::string_view enum_name(E value) {
    auto names = enum_names<E>();
    auto i = static_cast<std::size_t>(value);
    return i < names.size() ? names[i] : std::string_view{};
}

// The value whose saved name is exactly `name`.
template <class E> constexpr std::optional<E> enum_from_name(std::string_view name) {
    auto names = enum_names<E>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

// Connecting and Downloading are the two running values.
constexpr bool is_running(DownloadStatus s) {
    return s == DownloadStatus::Connecting || s == DownloadStatus::Downloading;
}

constexpr std::size_t kCategoryCount = 6;

}  // namespace ostrel
