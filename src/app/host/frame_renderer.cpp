#include "app/host/frame_renderer.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

namespace ostrel {

namespace {

// The backend's vertex stage (for "#version 130", as the program initialises it), so that
// positions and colours come out of it exactly as from the backend's own program.
constexpr const char* kVertexShader =
    "#version 130\n"
    "uniform mat4 ProjMtx;\n"
    "in vec2 Position;\n"
    "in vec2 UV;\n"
    "in vec4 Color;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main()\n"
    "{\n"
    "    Frag_UV = UV;\n"
    "    Frag_Color = Color;\n"
    "    gl_Position = ProjMtx * vec4(Position.xy,0,1);\n"
    "}\n";

constexpr const char* kFragmentShader =
    "#version 130\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main()\n"
    "{\n"
    "    Out_Color = Frag_Color;\n"
    "}\n";

GLuint compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    glDeleteShader(shader);
    return 0;
}

// Each switch of programs makes the rasterizer keep a copy of its whole fragment state (tens of
// KiB) for the frame. With dozens of switches, that memory, handed back to the system after
// each frame and faulted in again in the next, cost far more than the texture lookups saved
// (frames of 17 ms instead of 3.5 in llvmpipe). So only runs of opaque fills that cover this
// many pixels or more (panels, bars, row stripes) get the untextured program, and only this many
// runs in a frame.
constexpr float kLeastRunArea = 4096.0f;
constexpr int kMostRuns = 24;

const ImDrawVert& vertex(const ImDrawList& list, const ImDrawCmd& cmd, unsigned element) {
    return list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + element)])];
}

// A triangle that only uses the white texel (the texel is 1.0, so colour times texel is the
// colour) and is opaque at every corner: it covers what lies below it whatever the blend
// function, so it is drawn with blending off; the rasterizer then writes its pixels without
// reading the ones below, and drops what it had queued for tiles it covers whole.
bool opaque_fill(const ImDrawList& list, const ImDrawCmd& cmd, unsigned first, ImVec2 white) {
    for (unsigned k = first; k < first + 3; ++k) {
        const ImDrawVert& v = vertex(list, cmd, k);
        if (v.uv.x != white.x || v.uv.y != white.y || (v.col & IM_COL32_A_MASK) != IM_COL32_A_MASK) return false;
    }
    return true;
}

float triangle_area(const ImDrawList& list, const ImDrawCmd& cmd, unsigned first) {
    const ImVec2 a = vertex(list, cmd, first).pos, b = vertex(list, cmd, first + 1).pos,
                 c = vertex(list, cmd, first + 2).pos;
    return 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// Two triangles as Dear ImGui writes a rectangle (text, icons, rectangle fills): corners a to a+3,
// drawn as (a, a+1, a+2) and (a, a+2, a+3).
bool is_rectangle(const ImDrawList& list, const ImDrawCmd& cmd, unsigned first) {
    const ImDrawIdx* i = &list.IdxBuffer[static_cast<int>(cmd.IdxOffset + first)];
    return i[1] == i[0] + 1 && i[2] == i[0] + 2 && i[3] == i[0] && i[4] == i[0] + 2 && i[5] == i[0] + 3;
}

// llvmpipe queues a frame's triangles and starts to rasterize them only when it is flushed; the
// queueing (vertex stage, setup, binning) runs on this thread. A flush once about half of the
// triangles are queued lets its threads draw that half while this thread queues the rest
// (100,000 downloads scrolling: the wait for the rasterizer after the last draw 1.5 -> 1.1 ms).
void flush(const ImDrawList*, const ImDrawCmd*) { glFlush(); }

}  // namespace

// llvmpipe tries two triangles as one rectangle only when a draw's element count is a multiple of
// six, taking them six by six from its start; a long draw is split on its way there, and the
// pieces lose that (measured: draws of 1,000 rectangles lost the gain, draws of 40 to 160 kept
// it). So a run gets draws of its own, short enough to stay whole. Runs of a few rectangles are
// left where they are, as each draw has a cost of its own.
std::vector<ElementRange> rectangle_runs(const ImDrawList& list, const ImDrawCmd& cmd, unsigned from, unsigned to) {
    std::vector<ElementRange> ranges;
    unsigned other = from;  // start of the elements not yet in a range
    for (unsigned at = from; at < to;) {
        unsigned end = at;
        while (end + 6 <= to && is_rectangle(list, cmd, end)) end += 6;
        if ((end - at) / 6 < kLeastRectangles) {
            at = end > at ? end : at + 3;
            continue;
        }
        if (at > other) ranges.push_back({other, at - other, false});
        for (unsigned run = at; run < end; run += 6 * kMostRectanglesPerDraw)
            ranges.push_back({run, std::min(end - run, 6 * kMostRectanglesPerDraw), true});
        other = at = end;
    }
    if (to > other) ranges.push_back({other, to - other, false});
    return ranges;
}

FrameRenderer::~FrameRenderer() {
    if (solid_ != 0) glDeleteProgram(solid_);
}

void FrameRenderer::make_solid_program() {
    if (solid_ != 0) glDeleteProgram(solid_);
    solid_ = 0;
    const auto program = static_cast<GLuint>(textured_);
    const GLint position = glGetAttribLocation(program, "Position");
    const GLint colour = glGetAttribLocation(program, "Color");
    const GLint uv = glGetAttribLocation(program, "UV");
    textured_projection_ = glGetUniformLocation(program, "ProjMtx");
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (position >= 0 && colour >= 0 && uv >= 0 && textured_projection_ >= 0 && vs != 0 && fs != 0) {
        // The attributes where the backend's vertex arrays feed them.
        const GLuint made = glCreateProgram();
        glBindAttribLocation(made, static_cast<GLuint>(position), "Position");
        glBindAttribLocation(made, static_cast<GLuint>(colour), "Color");
        glBindAttribLocation(made, static_cast<GLuint>(uv), "UV");
        glAttachShader(made, vs);
        glAttachShader(made, fs);
        glLinkProgram(made);
        glDetachShader(made, vs);
        glDetachShader(made, fs);
        GLint ok = GL_FALSE;
        glGetProgramiv(made, GL_LINK_STATUS, &ok);
        solid_projection_ = glGetUniformLocation(made, "ProjMtx");
        if (ok == GL_TRUE && solid_projection_ >= 0)
            solid_ = made;
        else
            glDeleteProgram(made);
    }
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    unusable_ = solid_ == 0;
}

void FrameRenderer::use_solid(const ImDrawList*, const ImDrawCmd* cmd) {
    auto& self = *static_cast<FrameRenderer*>(cmd->UserCallbackData);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (static_cast<unsigned>(current) != self.textured_ || (self.solid_ == 0 && !self.unusable_)) {
        self.textured_ = static_cast<unsigned>(current);
        self.make_solid_program();
    }
    if (self.solid_ == 0) return;  // the backend's program draws these as well
    GLfloat projection[16];
    glGetUniformfv(static_cast<GLuint>(current), self.textured_projection_, projection);
    glUseProgram(self.solid_);
    glUniformMatrix4fv(self.solid_projection_, 1, GL_FALSE, projection);
    glDisable(GL_BLEND);
}

void FrameRenderer::use_textured(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto& self = *static_cast<const FrameRenderer*>(cmd->UserCallbackData);
    glUseProgram(self.textured_);
    glEnable(GL_BLEND);
}

void FrameRenderer::render(ImDrawData* data) {
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    rectangle_draws_ = 0;
    if (!unusable_) {
        bool solid = false;  // the backend starts with its own program
        int runs = 0;
        auto switch_to = [&](ImVector<ImDrawCmd>& out, bool to_solid) {
            ImDrawCmd change;
            change.UserCallback = to_solid ? &FrameRenderer::use_solid : &FrameRenderer::use_textured;
            change.UserCallbackData = this;
            out.push_back(change);
            solid = to_solid;
        };
        // Commands clipped away entirely are dropped, and the flush comes halfway through what is drawn.
        const auto clipped_away = [](const ImDrawCmd& cmd) {
            return cmd.ClipRect.z <= cmd.ClipRect.x || cmd.ClipRect.w <= cmd.ClipRect.y;
        };
        unsigned drawn = 0;
        for (int n = 0; n < data->CmdListsCount; ++n)
            for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer)
                if (cmd.UserCallback == nullptr && !clipped_away(cmd)) drawn += cmd.ElemCount;
        unsigned queued = 0;
        bool flushed = false;
        for (int n = 0; n < data->CmdListsCount; ++n) {
            ImDrawList& list = *data->CmdLists[n];
            ImVector<ImDrawCmd> out;
            out.reserve(list.CmdBuffer.Size * 2);
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                if (cmd.UserCallback != nullptr) {
                    out.push_back(cmd);
                    if (cmd.UserCallback == ImDrawCallback_ResetRenderState) solid = false;  // the backend's again
                    continue;
                }
                if (clipped_away(cmd)) continue;
                if (cmd.TextureId != atlas.TexID) {
                    if (solid) switch_to(out, false);
                    out.push_back(cmd);
                    continue;
                }
                // Big runs of opaque fills are drawn by the untextured program; the rest stays with
                // the backend's.
                auto push = [&](unsigned first, unsigned count) {
                    ImDrawCmd part = cmd;
                    part.IdxOffset += first;
                    part.ElemCount = count;
                    out.push_back(part);
                };
                auto emit = [&](unsigned from, unsigned to, bool as_solid) {
                    if (from == to) return;
                    if (as_solid != solid) switch_to(out, as_solid);
                    if (as_solid) return push(from, to - from);  // opaque fills are few and big: kept whole
                    for (const ElementRange& range : rectangle_runs(list, cmd, from, to)) {
                        push(range.first, range.count);
                        if (range.rectangles) ++rectangle_draws_;
                    }
                };
                unsigned textured_from = 0;
                for (unsigned start = 0; start < cmd.ElemCount;) {
                    if (!opaque_fill(list, cmd, start, atlas.TexUvWhitePixel)) {
                        start += 3;
                        continue;
                    }
                    unsigned end = start;
                    float area = 0.0f;
                    while (end < cmd.ElemCount && opaque_fill(list, cmd, end, atlas.TexUvWhitePixel)) {
                        area += triangle_area(list, cmd, end);
                        end += 3;
                    }
                    if (area >= kLeastRunArea && runs < kMostRuns) {
                        ++runs;
                        emit(textured_from, start, false);
                        emit(start, end, true);
                        textured_from = end;
                    }
                    start = end;
                }
                emit(textured_from, cmd.ElemCount, false);
                queued += cmd.ElemCount;
                if (!flushed && 2 * queued >= drawn) {
                    ImDrawCmd call;
                    call.UserCallback = &flush;
                    out.push_back(call);
                    flushed = true;
                }
            }
            list.CmdBuffer.swap(out);
        }
    }
    ImGui_ImplOpenGL3_RenderDrawData(data);
}

}  // namespace ostrel
