// bench_latency_probe: how long a receiving program takes to draw what a serial line brings. It sends the
// instrument's records into a pseudo-terminal at a line's pace, writing what the line would have carried
// every 10 ms, and watches the receiver's window with X DAMAGE: each time the window is drawn into, it
// grabs the window (MIT-SHM) and keeps the moment if the picture changed. A record is shown at the first
// change after the write of its last byte that shows it. measure-program.sh runs it beside fumo and beside
// picocom in an xterm. Linux and X11 only.
//
// Usage: bench_latency_probe --window TITLE --mode lone|stream|cost [--baud B] [--count N] [--seconds S]
//                            [--fill N] [--quiet-ms MS] [--settle-ms MS] [--x-server-pid PID]
//   It prints the pseudo-terminal's device first, waits for a viewable top-level window named TITLE, sends
//   --fill records at once (so that every later record scrolls the window) and waits for the window to
//   settle. Then:
//   lone    N records, each after --quiet-ms of silence, and waits --settle-ms after each; a record is
//           shown at the first change whose picture is the one the window settles on.
//   stream  S seconds of records without a pause; record i is shown at the first change after its last
//           byte (the picture then differs from the one before); the last change must be the picture the
//           window settles on.
//   cost    the same stream without watching the window, and the CPU time (all threads) of the programs
//           that hold the line open or own the window, and of the X server, while it flows.
//   Results are one line of keys and values.
#include "InstrumentLine.h"
#include "InstrumentStream.h"
#include "LinePacer.h"
#include "PlatformError.h"

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "bench_latency_probe: %s\n", why.c_str());
    std::exit(1);
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Options
{
    std::string window;
    std::string mode;
    long baud = 9600;
    int count = 20;
    double seconds = 10;
    int fill = 60;
    int quietMs = 1000;
    int settleMs = 700;
    long xServerPid = 0;
};

Options parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc)
            fail(key + " needs a value");
        const char *value = argv[i + 1];
        if (key == "--window")
            options.window = value;
        else if (key == "--mode")
            options.mode = value;
        else if (key == "--baud")
            options.baud = std::atol(value);
        else if (key == "--count")
            options.count = std::atoi(value);
        else if (key == "--seconds")
            options.seconds = std::atof(value);
        else if (key == "--fill")
            options.fill = std::atoi(value);
        else if (key == "--quiet-ms")
            options.quietMs = std::atoi(value);
        else if (key == "--settle-ms")
            options.settleMs = std::atoi(value);
        else if (key == "--x-server-pid")
            options.xServerPid = std::atol(value);
        else
            fail("unknown option " + key);
    }
    if (options.window.empty() ||
        (options.mode != "lone" && options.mode != "stream" && options.mode != "cost"))
        fail("give --window TITLE and --mode lone, stream or cost");
    if (options.baud < 300 || options.count < 1 || options.seconds <= 0)
        fail("--baud, --count and --seconds must be positive");
    return options;
}

// The window under watch: its picture as the X server has it, grabbed through shared memory.
class Watch
{
public:
    Watch(const std::string &title, bool damage)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            fail("cannot connect to the X server (DISPLAY)");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (!(m_window = find(title))) {
            if (Clock::now() > deadline)
                fail("no window named " + title + " appeared");
            usleep(50000);
        }
        auto *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr);
        m_width = geometry->width;
        m_height = geometry->height;
        free(geometry);
        if (!damage)
            return;
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!extension || !extension->present)
            fail("the X server has no DAMAGE extension");
        m_damageEvent = extension->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1),
                                            nullptr));
        // Drawing into a child window (xterm's text is drawn into one) is reported on that window.
        std::vector<xcb_window_t> windows{m_window};
        for (std::size_t i = 0; i < windows.size(); ++i) {
            auto *tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, windows[i]), nullptr);
            const xcb_window_t *children = xcb_query_tree_children(tree);
            windows.insert(windows.end(), children, children + xcb_query_tree_children_length(tree));
            free(tree);
        }
        for (const xcb_window_t window : windows) {
            const xcb_damage_damage_t id = xcb_generate_id(m_connection);
            xcb_damage_create(m_connection, id, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
        m_bytes = std::size_t(m_width) * m_height * 4;
        m_shmId = shmget(IPC_PRIVATE, m_bytes, IPC_CREAT | 0600);
        if (m_shmId < 0)
            fail("shmget failed");
        m_shm = static_cast<unsigned char *>(shmat(m_shmId, nullptr, 0));
        shmctl(m_shmId, IPC_RMID, nullptr);
        m_segment = xcb_generate_id(m_connection);
        xcb_shm_attach(m_connection, m_segment, m_shmId, 0); // the server writes the grabs into it
        xcb_flush(m_connection);
    }
    ~Watch() { xcb_disconnect(m_connection); }

    int fd() const { return xcb_get_file_descriptor(m_connection); }
    // The process that made the window, as it says itself (_NET_WM_PID); 0 when it does not.
    long ownerPid()
    {
        const xcb_atom_t atom = intern("_NET_WM_PID");
        auto *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_window, atom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        long pid = 0;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }

    // The window's pixels now.
    std::vector<unsigned char> grab()
    {
        xcb_generic_error_t *error = nullptr;
        auto *reply =
            xcb_shm_get_image_reply(m_connection,
                                    xcb_shm_get_image(m_connection, m_window, 0, 0, m_width, m_height, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
                                    &error);
        if (!reply)
            fail("the window could not be grabbed (X error " + std::to_string(error ? error->error_code : 0) +
                 ")");
        free(reply);
        return {m_shm, m_shm + m_bytes};
    }

    // Takes the events that came; for each report of drawing, clears the report and calls drawn().
    template <typename Drawn> void takeEvents(Drawn drawn)
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7F) == m_damageEvent) {
                const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                xcb_damage_subtract(m_connection, notify->damage, XCB_NONE, XCB_NONE);
                xcb_flush(m_connection);
                drawn();
            }
            free(event);
        }
        if (xcb_connection_has_error(m_connection))
            fail("the X server went away");
    }

private:
    xcb_atom_t intern(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        free(reply);
        return atom;
    }
    xcb_window_t find(const std::string &title)
    {
        auto *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        xcb_window_t found = 0;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto *attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable)
                continue;
            auto *name =
                xcb_get_property_reply(m_connection,
                                       xcb_get_property(m_connection, 0, children[i], XCB_ATOM_WM_NAME,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr);
            if (name && std::string(static_cast<const char *>(xcb_get_property_value(name)),
                                    std::size_t(xcb_get_property_value_length(name))) == title)
                found = children[i];
            free(name);
        }
        free(tree);
        return found;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    uint8_t m_damageEvent = 0;
    std::size_t m_bytes = 0;
    int m_shmId = -1;
    unsigned char *m_shm = nullptr;
    xcb_shm_seg_t m_segment = 0;
};

// Writes all of size bytes, waiting for the receiver to read as long as it takes.
void writeAll(InstrumentLine &line, const char *data, qsizetype size)
{
    try {
        while (size > 0) {
            const qsizetype written = line.write(data, size);
            data += written;
            size -= written;
        }
    } catch (const PlatformError &error) {
        fail(error.message().toStdString());
    }
}

// The CPU time of every thread of a process, in seconds (0 when it is gone).
double cpuSeconds(long pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    double seconds = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (FILE *stat = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(stat, "%llu", &ns) == 1)
                seconds += double(ns) / 1e9;
            std::fclose(stat);
        }
    }
    closedir(dir);
    return seconds;
}

// The processes other than this one that hold the line open.
std::vector<long> holdersOf(const std::string &path)
{
    std::vector<long> pids;
    DIR *proc = opendir("/proc");
    while (const dirent *entry = readdir(proc)) {
        const long pid = std::atol(entry->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        DIR *dir = opendir(fds.c_str());
        if (!dir)
            continue;
        while (const dirent *fd = readdir(dir)) {
            char target[256] = {};
            if (readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1) > 0 && path == target) {
                pids.push_back(pid);
                break;
            }
        }
        closedir(dir);
    }
    closedir(proc);
    return pids;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t at = std::size_t(std::ceil(share * double(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// A change of the window's picture: when it was seen, and the picture.
struct Change
{
    Clock::time_point at;
    std::vector<unsigned char> picture;
};

class Probe
{
public:
    Probe(qint64 baud, InstrumentLine &line, Watch &watch, bool watching)
        : m_pacer(baud), m_line(line), m_watch(watch), m_watching(watching), m_records(20)
    {
        if (m_watching)
            m_last = m_watch.grab();
    }

    // Handles the window's reports until deadline.
    void runUntil(Clock::time_point deadline)
    {
        for (;;) {
            if (m_watching)
                m_watch.takeEvents([this] { drawn(); });
            const double left = msBetween(Clock::now(), deadline);
            if (left <= 0)
                return;
            pollfd x{m_watch.fd(), POLLIN, 0};
            poll(&x, 1, int(std::ceil(left)));
        }
    }
    void wait(milliseconds time) { runUntil(Clock::now() + time); }

    // Sends bytes at the line's pace from now; returns the time each record's last byte was written.
    std::vector<Clock::time_point> send(const QByteArray &bytes)
    {
        std::vector<Clock::time_point> ends;
        const Clock::time_point start = Clock::now();
        qsizetype sent = 0;
        for (int step = 1; sent < bytes.size(); ++step) {
            runUntil(start + step * LinePacer::kStep);
            const qsizetype due =
                std::min<qsizetype>(bytes.size(), m_pacer.bytesWithin(step * LinePacer::kStep));
            if (due <= sent)
                continue;
            writeAll(m_line, bytes.constData() + sent, due - sent);
            const Clock::time_point written = Clock::now();
            for (qsizetype i = sent; i < due; ++i) {
                if (bytes[i] == '\n')
                    ends.push_back(written);
            }
            sent = due;
        }
        return ends;
    }
    QByteArray records(int count) { return m_records.nextTransfer(count); }
    // Whole records, as many as the line carries in seconds.
    QByteArray recordsFor(double seconds)
    {
        const qint64 size = m_pacer.bytesWithin(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        QByteArray bytes;
        while (bytes.size() < size)
            bytes += m_records.nextRecord();
        return bytes;
    }

    const std::vector<Change> &changes() const { return m_changes; }
    std::size_t draws() const { return m_draws; }
    std::vector<unsigned char> grab() { return m_watch.grab(); }
    void forget()
    {
        m_changes.clear();
        m_draws = 0;
    }

private:
    void drawn()
    {
        ++m_draws;
        const Clock::time_point at = Clock::now();
        std::vector<unsigned char> picture = m_watch.grab();
        if (picture == m_last)
            return;
        m_last = picture;
        m_changes.push_back({at, std::move(picture)});
    }

    const LinePacer m_pacer;
    InstrumentLine &m_line;
    Watch &m_watch;
    bool m_watching;
    InstrumentStream m_records;
    std::vector<unsigned char> m_last;
    std::vector<Change> m_changes;
    std::size_t m_draws = 0;
};

void printLatencies(const char *mode, const std::vector<double> &ms, const std::string &rest)
{
    std::printf("%s n %zu median_ms %.2f p95_ms %.2f max_ms %.2f%s\n", mode, ms.size(), percentile(ms, 0.5),
                percentile(ms, 0.95), ms.empty() ? std::nan("") : *std::max_element(ms.begin(), ms.end()),
                rest.c_str());
}

// Each record after a quiet line: shown when the window first shows the picture it settles on.
void lone(const Options &options, Probe &probe)
{
    std::vector<double> latencies;
    int unchanged = 0;
    for (int i = 0; i < options.count; ++i) {
        probe.wait(milliseconds(options.quietMs));
        const std::vector<unsigned char> before = probe.grab();
        probe.forget();
        const std::vector<Clock::time_point> ends = probe.send(probe.records(1));
        probe.wait(milliseconds(options.settleMs));
        const std::vector<unsigned char> settled = probe.grab();
        if (settled == before) {
            ++unchanged;
            continue;
        }
        const auto &changes = probe.changes();
        const auto shown = std::find_if(changes.begin(), changes.end(), [&](const Change &change) {
            return change.at >= ends.back() && change.picture == settled;
        });
        if (shown != changes.end())
            latencies.push_back(msBetween(ends.back(), shown->at));
        else if (!changes.empty() && changes.back().picture == settled)
            latencies.push_back(0); // drawn before its last byte came: that byte changed nothing
        else
            ++unchanged;
    }
    printLatencies("lone", latencies, " unconfirmed " + std::to_string(unchanged));
}

// A stream without pauses: record i shown at the first change after its last byte.
void stream(const Options &options, Probe &probe)
{
    probe.forget();
    const Clock::time_point start = Clock::now();
    const std::vector<Clock::time_point> ends = probe.send(probe.recordsFor(options.seconds));
    const Clock::time_point end = Clock::now();
    probe.wait(milliseconds(options.settleMs));
    const bool settledOnLast = !probe.changes().empty() && probe.changes().back().picture == probe.grab();
    std::vector<double> latencies;
    const auto &changes = probe.changes();
    auto next = changes.begin();
    int unshown = 0;
    for (const Clock::time_point written : ends) {
        next = std::find_if(next, changes.end(), [&](const Change &change) { return change.at >= written; });
        if (next == changes.end()) {
            ++unshown;
            continue;
        }
        latencies.push_back(msBetween(written, next->at));
    }
    const double seconds = msBetween(start, end) / 1000;
    std::size_t duringStream = 0;
    for (const Change &change : changes)
        duringStream += change.at <= end;
    char rest[160];
    std::snprintf(rest, sizeof rest, " frames_per_s %.1f draws_per_s %.1f unshown %d settled_on_last %d",
                  double(duringStream) / seconds, double(probe.draws()) / seconds, unshown,
                  int(settledOnLast));
    printLatencies("stream", latencies, rest);
}

// The CPU the receivers and the X server spend while the stream flows, nobody watching.
void cost(const Options &options, Probe &probe, const std::string &linePath, long windowOwner)
{
    std::vector<long> pids = holdersOf(linePath);
    if (windowOwner > 0 && std::find(pids.begin(), pids.end(), windowOwner) == pids.end())
        pids.push_back(windowOwner);
    if (pids.empty())
        fail("no program holds the line open");
    const auto total = [&] {
        double seconds = 0;
        for (const long pid : pids)
            seconds += cpuSeconds(pid);
        return seconds;
    };
    const QByteArray bytes = probe.recordsFor(options.seconds);
    const double programBefore = total();
    const double xBefore = options.xServerPid > 0 ? cpuSeconds(options.xServerPid) : 0;
    probe.send(bytes);
    // What the last bytes cause is drawn within a frame or two.
    probe.wait(milliseconds(100));
    const double program = total() - programBefore;
    const double x = options.xServerPid > 0 ? cpuSeconds(options.xServerPid) - xBefore : std::nan("");
    std::printf(
        "cost bytes %lld program_cpu_s %.4f x_server_cpu_s %.4f program_s_per_mb %.3f x_server_s_per_mb "
        "%.3f processes %zu\n",
        qlonglong(bytes.size()), program, x, program / (double(bytes.size()) / 1e6),
        x / (double(bytes.size()) / 1e6), pids.size());
}
} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    std::unique_ptr<InstrumentLine> line;
    try {
        line = InstrumentLine::openPty(0);
    } catch (const PlatformError &error) {
        fail(error.message().toStdString());
    }
    const std::string linePath = line->path().toStdString();
    std::printf("%s\n", linePath.c_str());
    std::fflush(stdout);
    const bool watching = options.mode != "cost";
    Watch watch(options.window, watching);
    Probe probe(options.baud, *line, watch, watching);
    // The receiver opens the line as its window comes up; what is written before it reads waits on the line.
    probe.wait(milliseconds(500));
    const QByteArray fill = probe.records(options.fill);
    writeAll(*line, fill.constData(), fill.size());
    probe.wait(milliseconds(1500));
    if (options.mode == "lone")
        lone(options, probe);
    else if (options.mode == "stream")
        stream(options, probe);
    else
        cost(options, probe, linePath, watch.ownerPid());
    std::fflush(stdout);
    return 0;
}
