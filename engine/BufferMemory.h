#pragma once

#include <cstddef>

// How a conversion's threads get the memory for message buffers. A run
// allocates and frees buffers of a message's size all the time, on three
// threads; both functions keep that from costing page faults.

// Bytes of buffers one reading thread holds at most, in practice: its share
// of the message queue and of what is read ahead, with room to spare. Below
// the size from which the C library maps a block on its own (see
// KeepFreedBuffersForReuse), so that it comes from the thread's heap.
constexpr std::size_t ThreadBufferBytes = 24 * 1024 * 1024;

// Makes the C library keep freed memory for reuse for the rest of the process,
// instead of handing large freed blocks back to the kernel.
void KeepFreedBuffersForReuse();

// Asks the kernel for huge pages under the next ThreadBufferBytes of the
// calling thread's heap, so that filling them costs a page fault per 2 MB
// instead of one per 4 KB. Memory is still only taken as it is used. Call it
// at the start of a thread, after KeepFreedBuffersForReuse.
void UseHugePagesForThreadBuffers();
