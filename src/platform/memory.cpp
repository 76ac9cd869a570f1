/*
 * Under glibc, malloc_trim(0) releases free heap to the system; elsewhere nothing runs.
 */
#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvo {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace orvo
