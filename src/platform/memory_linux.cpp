#include "platform/memory.h"

#include <malloc.h>

namespace ostrel::platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace ostrel::platform
