// src/i18n: interface texts, Persian shaping and the interface fonts. May include util; only the
// fonts (their own library, ostrel_i18n_fonts) use Dear ImGui.
//
// Interface texts: every text is written in English in the program and passed through tr when
// drawn. While the Persian interface is on, a text that is a key of the translation table
// comes back as shaped Persian ready to draw; any other text comes back unchanged.
// The flag is process-wide and atomic; it is set from the language setting on the window
// thread and read wherever texts are drawn.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

extern std::atomic<bool> persian_ui;  // false at start

void set_persian_ui(bool on);
bool is_persian_ui();

std::string tr(std::string_view english);

// A name the user may have given (a queue's, which starts as an interface text): its
// translation when it is a key of the table and the Persian interface is on, else the name as
// drawn (drawn_text, shaping.h).
std::string tr_name(std::string_view name);

// The text in reading order, neither shaped nor reordered: the Persian text of a key while the
// Persian interface is on, else the English text. For whoever lays the text out itself: the
// window system with a native window's title, the wrapping and cutting below.
std::string tr_text(std::string_view english);

// tr's text cut into lines no wider than `width` (drawn_lines): a Persian text is cut in reading
// order, right to left, before each line is laid out.
std::vector<std::string> tr_lines(std::string_view english, float width,
                                  const std::function<float(std::string_view)>& measure);

// tr's text on one line no wider than `width`, its beginning kept and an ellipsis at the
// reader's end of the line when it is cut (drawn_clipped).
std::string tr_clipped(std::string_view english, float width, const std::function<float(std::string_view)>& measure);

// The Persian text of a key in reading order (not shaped), or nullptr when it is not a key.
const std::string_view* find_translation(std::string_view english);

}  // namespace ostrel
