// What a frame of Dear ImGui painted, for the frame loop: a fingerprint of its picture, to tell
// an unchanged frame from a changed one, and what in the interface still needs frames.
#pragma once

#include <cstdint>

#include "util/frame_report.h"

struct ImDrawData;

namespace ostrel {

// A fingerprint of a frame's picture: its vertices, indices, clip rectangles and textures.
std::uint64_t picture_fingerprint(const ImDrawData* draw_data);

// What the current ImGui context still needs frames for (call after ImGui::Render):
// windows and popups appearing or fitting their size, a focused text field, a held button, a
// click or a key that arrived in the frame.
// `picture_changed` is left false: the caller compares fingerprints.
FrameReport interface_activity();

}  // namespace ostrel
