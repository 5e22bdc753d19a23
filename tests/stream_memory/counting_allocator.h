// A counting allocator for the memory tests of the stream readers: this test binary replaces
// the global operator new and delete, so every byte our code allocates through them is
// counted, whether or not its pages are ever touched (a reserve from an announced size is
// counted in full). A ceiling ends the process at once when the count passes it, so a
// regression fails fast instead of exhausting the machine.
#pragma once

#include <cstdint>

namespace ostrel::test {

// Bytes allocated and not yet freed.
std::uint64_t allocated_now();
// The highest allocated_now() since the last reset_allocation_peak().
std::uint64_t allocation_peak();
void reset_allocation_peak();
// When allocated_now() would pass ceiling, the byte 'C' is written to fd and the process ends
// with status 3. A ceiling of 0 means none.
void set_allocation_ceiling(std::uint64_t ceiling, int fd);

}  // namespace ostrel::test
