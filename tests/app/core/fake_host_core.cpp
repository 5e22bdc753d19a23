// The test host in the core's tests: the core draws no window, so a request
// for one is a fault.
#include "app_fixture.h"

namespace ostrel::testing_app {

bool FakeHost::native_window(const NativeWindowSpec& spec, const std::function<void()>&) {
    ADD_FAILURE() << "the core asked for the native window " << spec.id;
    return false;
}

void FakeHost::apply_theme(Theme theme) { themes.push_back(theme); }

}  // namespace ostrel::testing_app
