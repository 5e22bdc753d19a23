// Giving memory back to the system.
//
// Memory the program frees stays in its heap, ready for the next allocation; after start-up
// (fonts built and their input let go, the list read) much of it is never asked for again.
#pragma once

#include <cstddef>

namespace ostrel::platform {

// Returns the free pages of the heap to the system. Slow-ish (it walks the heap): call it once
// after start-up, not every frame.
void release_free_memory();

// Lets go of the resident pages wholly inside read-only data of the program's file (such as the
// compiled-in fonts once the atlas is built). Nothing is lost: a later read brings them back
// from the file.
void release_read_only_pages(const void* data, std::size_t size);

}  // namespace ostrel::platform
