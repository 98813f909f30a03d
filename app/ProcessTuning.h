// Settings for the whole process that must be made first thing in main, before anything allocates.
#pragma once

namespace ProcessTuning {

// Has the C library map every allocation of 1 MiB or more on pages of its own. Where the library
// offers no such setting this does nothing.
void tuneMemoryAllocator();

// Has Qt's X11 connection send window contents within its requests instead of through memory shared
// with the X server. Made before the QApplication connects to the display; on other platforms this
// does nothing.
void tuneDisplayConnection();

} // namespace ProcessTuning
