// src/i18n: interface texts, Persian shaping and the interface fonts. Includes only util of
// ours; only the fonts (their own library, ostrel_i18n_fonts) use Dear ImGui.
//
// Interface texts: every text is written in English in the program and passed through tr when
// drawn. While the Persian interface is on, a text that is a key of the translation table
// comes back as shaped Persian ready to draw; any other text comes back unchanged.
// The flag is process-wide and atomic; it is set from the language setting on the window
// thread and read wherever texts are drawn.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace ostrel {

extern std::atomic<bool> persian_ui;  // false at start

void set_persian_ui(bool on);
bool is_persian_ui();

std::string tr(std::string_view english);

// A name the user may have given (a queue's, which starts as an interface text): its
// translation when it is a key of the table and the Persian interface is on, else the name as
// drawn (drawn_text, shaping.h).
std::string tr_name(std::string_view name);

// The Persian text of a key in reading order (not shaped), or nullptr when it is not a key.
const std::string_view* find_translation(std::string_view english);

}  // namespace ostrel
