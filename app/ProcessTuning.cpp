// The allocator settings of ProcessTuning: glibc's mmap threshold, fixed; nothing on other C libraries.
#include "ProcessTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ProcessTuning {

void tuneMemoryAllocator()
{
#if defined(__GLIBC__)
    // The transcript keeps all received bytes in one buffer that grows for as long as fumo runs. By
    // default glibc raises its mmap threshold to the size of every mapped block that is freed, up to
    // 32 MiB, so after the first few growths the buffer is copied within the heap instead, and the
    // freed old copies stay resident beside it. A fixed threshold keeps large blocks mapped, and a
    // mapped block grows through mremap, without a copy and without leaving one behind. Small
    // allocations are not affected.
    constexpr int kMmapThreshold = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
}

} // namespace ProcessTuning
