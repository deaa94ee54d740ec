#pragma once

#include <cstddef>

// How a conversion's threads get the memory for message buffers. A run
// allocates and frees buffers of a message's size all the time, on three
// threads; both functions keep that from costing page faults.

// The part of a reading thread's heap that gets huge pages: the start of
// what it holds (its share of the message queue and of what is read ahead).
// A huge page is taken whole, also where a buffer leaves part of it unused,
// so a larger part costs memory. With 24 MB the page faults of a run on a
// store of 20,000 messages fell from about 11,000 to 2,000, and the peak on
// one of 5,000 rose by about 8 MB; with 8 MB the faults fall to about 8,000
// for about 3 MB, and alternating runs were as fast. Below the size from
// which the C library maps a block on its own (see KeepFreedBuffersForReuse),
// so that it comes from the thread's heap.
constexpr std::size_t ThreadBufferBytes = 8 * 1024 * 1024;

// Makes the C library keep freed memory for reuse for the rest of the process,
// instead of handing large freed blocks back to the kernel.
void KeepFreedBuffersForReuse();

// Asks the kernel for huge pages under the next ThreadBufferBytes of the
// calling thread's heap, so that filling them costs a page fault per 2 MB
// instead of one per 4 KB. Memory is still only taken as it is used, 2 MB at
// a time. Call it at the start of a thread, after KeepFreedBuffersForReuse.
void UseHugePagesForThreadBuffers();
