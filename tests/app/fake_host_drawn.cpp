// The test host's native windows where the windows are linked: the floating stand-in.
#include "app/windows/windows.h"
#include "app_fixture.h"

namespace ostrel::testing_app {

bool FakeHost::native_window(const NativeWindowSpec& spec, const std::function<void()>& contents) {
    return floating_native_window(spec, contents);
}

}  // namespace ostrel::testing_app
