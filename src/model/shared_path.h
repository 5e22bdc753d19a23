// A folder shared by the downloads that save into it: an immutable path behind a shared pointer,
// so that a copy (a snapshot, a clone) costs one pointer and a long list loaded from its file
// holds each of its few folders once. Read, compared and shown like the std::filesystem::path
// it holds; setting it makes a new path and never changes one that others share.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

namespace ostrel {

class SharedPath {
public:
    using path = std::filesystem::path;

    SharedPath() = default;
    SharedPath(path p) : p_(p.empty() ? nullptr : std::make_shared<const path>(std::move(p))) {}
    SharedPath(const std::string& s) : SharedPath(path(s)) {}
    SharedPath(const char* s) : SharedPath(path(s)) {}

    // The path (an empty one when none was set).
    const path& get() const { return p_ ? *p_ : empty_path(); }
    operator const path&() const { return get(); }

    bool empty() const { return !p_; }
    const path::string_type& native() const { return get().native(); }
    const path::value_type* c_str() const { return get().c_str(); }
    std::string string() const { return get().string(); }
    bool is_absolute() const { return get().is_absolute(); }
    path filename() const { return get().filename(); }
    path parent_path() const { return get().parent_path(); }
    path lexically_normal() const { return get().lexically_normal(); }
    friend path operator/(const SharedPath& a, const path& b) { return a.get() / b; }

    // Equal when the paths are equal, as std::filesystem::path compares them.
    friend bool operator==(const SharedPath& a, const SharedPath& b) { return a.p_ == b.p_ || a.get() == b.get(); }
    friend bool operator==(const SharedPath& a, const path& b) { return a.get() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedPath& p);

private:
    static const path& empty_path() {
        static const path& empty = *new path;  // never destroyed: threads of their own read it to the end
        return empty;
    }
    std::shared_ptr<const path> p_;  // null: the empty path
};

}  // namespace ostrel
