#pragma once
// Handing freed memory back to the system.

namespace orvo {

// After a burst of large frees (a batch's engines, buffers and codec contexts) the C library
// keeps much of the heap for reuse; this returns what it can. Does nothing where the C library
// has no such call.
void ReturnFreedMemory();

}  // namespace orvo
