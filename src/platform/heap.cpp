/*
 * Returns freed heap pages to the system, asking for no padding.
 */
#include "platform/heap.h"

#include <malloc.h>

namespace quorvane::platform {

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace quorvane::platform
