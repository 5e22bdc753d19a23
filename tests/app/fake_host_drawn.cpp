// The test host where the windows are linked: native windows are the floating stand-in, and a
// theme's look is installed on the ImGui context.
#include "app/paint/theme_visuals.h"
#include "app/windows/windows.h"
#include "app_fixture.h"

namespace ostrel::testing_app {

bool FakeHost::native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) {
    return floating_native_window(spec, contents);
}

void FakeHost::apply_theme(Theme theme) {
    themes.push_back(theme);
    install_theme_visuals(theme);
}

}  // namespace ostrel::testing_app
