// Interface fonts for a Dear ImGui atlas. DejaVu Sans is loaded first with Latin, Latin
// Extended, Greek, Cyrillic, general punctuation and common symbols, so its glyphs win; the
// Persian font (Noto Sans Arabic) is merged after it for the Arabic block and the Arabic
// presentation forms that shape_persian produces. Both are compiled into the program, so
// nothing is read from disk. Three faces are preloaded: regular (the atlas's default font), bold
// for strong text, and small for notes and the tree; all three hold the same ranges, so a name
// draws alike wherever it is shown.
//
// Call once per ImGui context (each native window has its own atlas), after
// ImGui::CreateContext and before the first frame, i.e. before the renderer backend uploads
// the font texture:  auto fonts = register_persian_font(*ImGui::GetIO().Fonts);
// The atlas's previous fonts are cleared. The Persian font stays registered whatever the
// interface language, so switching languages needs no rebuild.
#pragma once

#include <expected>
#include <span>
#include <string>

struct ImFont;
struct ImFontAtlas;

namespace ostrel {

struct FontSizes {
    float regular = 15.0f;  // pixels; bold uses the same size
    float small = 13.0f;
};

struct UiFonts {
    ImFont* regular = nullptr;  // also the atlas's first (default) font
    ImFont* bold = nullptr;
    ImFont* small = nullptr;
};

enum class EmbeddedFont { latin, latin_bold, persian, persian_bold };

// The compiled-in TrueType data.
std::span<const unsigned char> embedded_font(EmbeddedFont which);

// Registers every interface font, not the Persian one alone: adds the three faces (DejaVu Sans
// with Noto Sans Arabic merged into each) to the atlas and builds it. Error: "The interface fonts
// could not be loaded." when the atlas cannot be built.
std::expected<UiFonts, std::string> register_persian_font(ImFontAtlas& atlas, FontSizes sizes = {});

}  // namespace ostrel
