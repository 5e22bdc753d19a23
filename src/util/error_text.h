// The user's text for an exception caught at a thread's edge.
//
// Errors are values across modules; an exception that still reaches a thread body is shown as
// the download's message. The library's own words ("std::bad_alloc") mean nothing to a user, so
// an allocation failure reads "Not enough memory"; any other exception keeps its own text.
#pragma once

#include <exception>
#include <new>
#include <string>

namespace ostrel {

inline std::string exception_text(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Not enough memory";
    return e.what();
}

}  // namespace ostrel
