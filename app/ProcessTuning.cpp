// The settings of ProcessTuning: glibc's mmap threshold, fixed; how the X11 connection sends window
// contents. Each does nothing where its library or platform has no such setting.
#include "ProcessTuning.h"

#include <QByteArray>
#include <QtGlobal>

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

void tuneDisplayConnection()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The transcript view paints the strip of its newest rows once a frame, where the last frame's
    // strip was. Through shared memory, Qt's X11 backing store waits before each such paint for a round
    // trip to the X server, until the server has read the pixels about to be overwritten: three
    // wake-ups a frame (the server, Qt's event thread, the interface thread). A strip sent within the
    // request costs less: fumo and the server spend about a fifth less receiving at 115200 bit/s. On
    // a display scaled to 150 % it costs about the same at 115200 bit/s and less at 9600; at 200 %, with
    // four times the pixels going through the socket, it costs more at 115200 bit/s. Qt asks only
    // whether the variable is set, whatever its value.
    qputenv("QT_XCB_NO_MITSHM", QByteArray("1"));
#endif
}

} // namespace ProcessTuning
