/*
 * Presents a frame on a software GL driver that offers glXCopySubBufferMESA: the factory checks
 * the current GLX context's renderer name, extension list and function pointer, and returns
 * nothing if any check fails. show copies one rectangle of the back buffer to the window; swap
 * presents all of it.
 */
#include "app/host/partial_present.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <string_view>

namespace ostrel {
namespace {

using CopySubBuffer = void (*)(Display*, GLXDrawable, int x, int y, int width, int height);

bool software_renderer() {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (name == nullptr) return false;
    const std::string_view renderer(name);
    // A software renderer is recognised only by these substrings in the GL_RENDERER name.
    return renderer.find("llvmpipe") != std::string_view::npos || renderer.find("softpipe") != std::string_view::npos;
}

bool has_extension(const char* list, std::string_view wanted) {
    if (list == nullptr) return false;
    // Walks the space-separated names and compares each one whole, so a name that merely begins
    // with the wanted one does not match.
    for (std::string_view rest(list); !rest.empty();) {
        const auto end = rest.find(' ');
        if (rest.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

std::unique_ptr<PartialPresent> PartialPresent::for_current_context() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (display == nullptr || drawable == 0 || !software_renderer()) return nullptr;
    if (!has_extension(glXQueryExtensionsString(display, DefaultScreen(display)), "GLX_MESA_copy_sub_buffer"))
        return nullptr;
    const Function copy = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA"));
    if (copy == nullptr) return nullptr;
    return std::unique_ptr<PartialPresent>(new PartialPresent(display, drawable, copy));
}

// An empty rect makes no call. Rows are flipped, so for height 600 and rows 100 to 150 the copy
// starts at y 450 and spans 50 rows.
void PartialPresent::show(PixelRect rect, int height) const {
    if (rect.empty()) return;
    // GLX counts rows from the bottom of the window.
    reinterpret_cast<CopySubBuffer>(copy_)(static_cast<Display*>(display_), drawable_, rect.x0, height - rect.y1,
                                           rect.x1 - rect.x0, rect.y1 - rect.y0);
}

void PartialPresent::swap() const { glXSwapBuffers(static_cast<Display*>(display_), drawable_); }

}  // namespace ostrel
