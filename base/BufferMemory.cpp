#include "BufferMemory.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>

namespace {

constexpr int KeptBytes = 32 * 1024 * 1024;
static_assert(ThreadBufferBytes < std::size_t(KeptBytes));

constexpr std::uintptr_t HugePage = 2 * 1024 * 1024;

} // namespace

// By default the C library hands large freed blocks back to the kernel (and
// adjusts when it does so as it goes), so the next buffer of that size is
// mapped and faulted in afresh, page by page: on a store of 20,000 messages a
// sixth of the run. Fixed thresholds keep freed memory for reuse, up to the
// size of the queue and the reading ahead together; a larger message still
// gets memory of its own that goes back when it is freed. Both are set: one
// alone switches the adjustment off and leaves the other at its default.
void KeepFreedBuffersForReuse()
{
    ::mallopt(M_MMAP_THRESHOLD, KeptBytes);
    ::mallopt(M_TRIM_THRESHOLD, KeptBytes);
}

// A fresh 4 KB page costs a fault; on a virtual machine each is a trip to the
// host, and 10,000 of them (40 MB of buffers) were a tenth of a run. The block
// taken here is the heap the thread's next buffers come from: once freed it
// stays with the heap (the threshold above), and the advice stays with its
// pages. Where the kernel has no huge pages to give, nothing changes.
void UseHugePagesForThreadBuffers()
{
    void *block = std::malloc(ThreadBufferBytes);
    if (!block)
        return;
    // The whole huge pages inside the block.
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    char *const begin = static_cast<char *>(block) + (HugePage - address % HugePage) % HugePage;
    char *const end
        = static_cast<char *>(block) + ThreadBufferBytes - (address + ThreadBufferBytes) % HugePage;
    if (end > begin)
        ::madvise(begin, size_t(end - begin), MADV_HUGEPAGE);
    std::free(block);
}
