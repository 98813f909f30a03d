// bench_event_loop_floor: the least a Qt program with a window does for each block a serial line brings:
// a read notifier on the line wakes the event loop, one read, one write to a file. measure-program.sh
// sets it beside cat and fumo on the same stream, so that the share of fumo's cost that any Qt program
// pays for waking up stands apart from what fumo does with the bytes.
//
// Usage: bench_event_loop_floor LINE >FILE
#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_event_loop_floor LINE >FILE\n");
        return 2;
    }
    const int line = ::open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0) {
        std::perror("bench_event_loop_floor");
        return 1;
    }
    QWidget window;
    window.resize(480, 350);
    window.show();
    QSocketNotifier arrivals(line, QSocketNotifier::Read);
    QObject::connect(&arrivals, &QSocketNotifier::activated, &app, [&] {
        char block[4096];
        const ssize_t got = ::read(line, block, sizeof block);
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0 || ::write(STDOUT_FILENO, block, std::size_t(got)) != got) {
            std::perror("bench_event_loop_floor");
            QCoreApplication::exit(1);
        }
    });
    return app.exec();
}
