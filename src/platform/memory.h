// Giving memory back to the system.
//
// Memory the program frees stays in its heap, ready for the next allocation; after start-up
// (fonts built and their input let go, the list read) much of it is never asked for again.
#pragma once

namespace ostrel::platform {

// Returns the free pages of the heap to the system. Slow-ish (it walks the heap): call it once
// after start-up, not every frame.
void release_free_memory();

}  // namespace ostrel::platform
