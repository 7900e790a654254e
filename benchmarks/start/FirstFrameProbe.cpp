// Preloaded into a Qt Widgets program (LD_PRELOAD): reports the first time
// a widget is painted, the program's first frame, as the monotonic clock's
// nanoseconds on the descriptor named by FIRST_FRAME_FD. The painter's
// constructor on a device and QPainter::begin (the two ways widget code
// starts painting) are taken over and handed on to Qt's own; pixmaps and
// images painted before the first frame (icons) do not count.
// With FIRST_FRAME_EXIT set, the program ends at its first frame, so that a
// counting tool (valgrind --tool=callgrind, /usr/bin/time, perf) sees
// exactly the start:
//
//   FIRST_FRAME_EXIT=1 LD_PRELOAD=bench/FirstFrameProbe.so valgrind --tool=callgrind bin/tarvelo-divozuved
#include <QPaintDevice>
#include <QPainter>

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
bool reported = false;
using Begin = bool (*)(QPainter*, QPaintDevice*);
using Construct = void (*)(QPainter*, QPaintDevice*);

void noteDevice(QPaintDevice* device) {
    if (!reported && device != nullptr && device->devType() == QInternal::Widget) {
        reported = true;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (const char* fd = std::getenv("FIRST_FRAME_FD")) {
            char line[64];
            const int length = std::snprintf(line, sizeof line, "%lld\n",
                                             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            if (length > 0)
                (void)!::write(std::atoi(fd), line, static_cast<size_t>(length));
        }
        if (std::getenv("FIRST_FRAME_EXIT") != nullptr)
            ::_exit(0);
    }
}
} // namespace

extern "C" bool _ZN8QPainter5beginEP12QPaintDevice(QPainter* painter, QPaintDevice* device) {
    static const auto original = reinterpret_cast<Begin>(::dlsym(RTLD_NEXT, "_ZN8QPainter5beginEP12QPaintDevice"));
    noteDevice(device);
    return original(painter, device);
}

extern "C" void _ZN8QPainterC1EP12QPaintDevice(QPainter* painter, QPaintDevice* device) {
    static const auto original = reinterpret_cast<Construct>(::dlsym(RTLD_NEXT, "_ZN8QPainterC1EP12QPaintDevice"));
    noteDevice(device);
    original(painter, device);
}
