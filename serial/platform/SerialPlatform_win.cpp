// The serial driver's Win32 side: CreateFileW, SetCommState, SetupComm, SetCommTimeouts, and the calls
// CommPort makes on the open handle. The handle is opened for overlapped I/O only so that a
// WaitCommEvent(EV_RXCHAR) can stay pending on it while the line is silent: its event, on a
// QWinEventNotifier, ends the wait. Each read still finishes before ReadFile's caller goes on.
#include "SerialPlatform_win.h"

#include "CommPort.h"

#include <QRegularExpression>
#include <QWinEventNotifier>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace SerialPlatform {

namespace {

static_assert(sizeof(DCB) == 28, "DCBlength must be 28");
static_assert(CommError::AccessDenied == ERROR_ACCESS_DENIED && CommError::BadCommand == ERROR_BAD_COMMAND &&
              CommError::GenFailure == ERROR_GEN_FAILURE && CommError::SemTimeout == ERROR_SEM_TIMEOUT &&
              CommError::OperationAborted == ERROR_OPERATION_ABORTED &&
              CommError::DeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
              CommError::Timeout == ERROR_TIMEOUT && CommError::DeviceRemoved == ERROR_DEVICE_REMOVED);

// Returns as soon as the input queue is empty, at most about a millisecond after the call.
constexpr COMMTIMEOUTS kTimeouts = {1, 0, 1, 0, 0};

CommCalls::Result failure()
{
    return {false, quint32(GetLastError()), 0};
}

// What a pending WaitCommEvent writes into until it has ended, apart from the calls, so that a wait that
// does not end can be left allocated when the handle closes.
struct WaitState
{
    WaitState() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~WaitState() { CloseHandle(event); }
    WaitState(const WaitState &) = delete;
    WaitState &operator=(const WaitState &) = delete;

    HANDLE event;
    OVERLAPPED overlapped{};
    DWORD events = 0;
};

class Win32Calls : public CommCalls
{
public:
    explicit Win32Calls(HANDLE handle)
        : m_handle(handle), m_readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_wait(std::make_unique<WaitState>()), m_notifier(m_wait->event)
    {
        SetCommTimeouts(m_handle, const_cast<COMMTIMEOUTS *>(&kTimeouts));
        SetCommMask(m_handle, EV_RXCHAR);
        QObject::connect(&m_notifier, &QWinEventNotifier::activated, &m_notifier, [this] { eventSet(); });
    }

    ~Win32Calls() override
    {
        close();
        CloseHandle(m_readEvent);
    }

    void cancelWait() override
    {
        m_notifier.setEnabled(false);
        // Under Wine CancelIo alone leaves the wait pending (for more than 3 s on a real tty); an empty
        // event mask ends it at once: on Windows with its event mask 0, as documented, under Wine with
        // ERROR_OPERATION_ABORTED.
        SetCommMask(m_handle, 0);
        CancelIo(m_handle);
    }

    void waitEnds(std::chrono::milliseconds bound) override
    {
        if (!m_waiting)
            return;
        DWORD ignored = 0;
        if (GetOverlappedResultEx(m_handle, &m_wait->overlapped, &ignored, DWORD(bound.count()), FALSE) ||
            (GetLastError() != WAIT_TIMEOUT && GetLastError() != ERROR_IO_INCOMPLETE))
            m_waiting = false;
    }

    void close() override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        m_notifier.setEnabled(false);
        CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
        // The system may still complete an abandoned wait into its state: it is never freed.
        if (std::exchange(m_waiting, false))
            static_cast<void>(m_wait.release());
    }

    void applyLineSettings(const LineSettings &settings) override
    {
        DCB dcb = dcbFor(settings);
        SetCommState(m_handle, &dcb);
        SetupComm(m_handle, settings.inBufSize, settings.outBufSize);
    }

    Result read(char *data, quint32 maxSize) override
    {
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_readEvent;
        DWORD count = 0;
        if (ReadFile(m_handle, data, maxSize, &count, &overlapped) ||
            (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(m_handle, &overlapped, &count, TRUE)))
            return {true, 0, count};
        return failure();
    }

    Result clearError() override
    {
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(m_handle, &errors, &status))
            return failure();
        return {true, 0, status.cbInQue};
    }

    bool startWait() override
    {
        m_wait->overlapped = OVERLAPPED{};
        m_wait->overlapped.hEvent = m_wait->event;
        // Completing at once sets the event as well, so both outcomes end in eventSet.
        m_waiting = WaitCommEvent(m_handle, &m_wait->events, &m_wait->overlapped) ||
                    GetLastError() == ERROR_IO_PENDING;
        return m_waiting;
    }

private:
    void eventSet()
    {
        ResetEvent(m_wait->event);
        if (!m_waiting)
            return;
        DWORD ignored = 0;
        const bool byEvent = GetOverlappedResult(m_handle, &m_wait->overlapped, &ignored, FALSE);
        if (!byEvent && GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        m_waiting = false;
        waitEnded(byEvent);
    }

    HANDLE m_handle;
    HANDLE m_readEvent;
    std::unique_ptr<WaitState> m_wait;
    QWinEventNotifier m_notifier; // on m_wait's event
    bool m_waiting = false;       // a WaitCommEvent is pending on m_wait
};

} // namespace

QString defaultDeviceName(int ordinal)
{
    if (ordinal < TSerialDriver::pnCOM1 || ordinal > TSerialDriver::pnCOM15)
        return {};
    return QStringLiteral("COM%1").arg(ordinal + 1);
}

QString win32DevicePath(const QString &device)
{
    static const QRegularExpression comName(QStringLiteral("^COM[0-9]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return comName.match(device).hasMatch() ? QStringLiteral("\\\\.\\") + device : device;
}

DCB dcbFor(const LineSettings &settings)
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = DWORD(settings.baudRate);
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    if (settings.rtsCts) {
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    }
    if (settings.xonXoff) {
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
    }
    dcb.XonLim = WORD(settings.inBufSize >> 2);
    dcb.XoffLim = 1;
    dcb.ByteSize = BYTE(settings.dataBits);
    dcb.Parity = BYTE(settings.parity);
    dcb.StopBits = BYTE(settings.stopBits);
    dcb.XonChar = 0x11;  // DC1
    dcb.XoffChar = 0x13; // DC3
    return dcb;
}

quint32 dcbFlags(const DCB &dcb)
{
    quint32 flags = 0;
    std::memcpy(&flags, reinterpret_cast<const char *>(&dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD),
                sizeof flags);
    return flags;
}

namespace {

// CreateFileW and GetCommState, the calls that may wait on the device; run() makes only plain Win32
// calls, and keeps the error code for finish() to put into words. The path is made on the owning thread:
// win32DevicePath matches a QRegularExpression, which gives each thread a PCRE2 JIT stack that is freed
// as the thread ends; at the end of a std::thread, freeing it faults under MinGW.
class HandleClaim : public Claim
{
public:
    explicit HandleClaim(const QString &device) : m_path(win32DevicePath(device).toStdWString()) {}
    ~HandleClaim() override
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }

    void run() override
    {
        m_handle = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE) {
            m_error = GetLastError();
            return;
        }
        // A name from fumo.ini may name a file or another device; only a communications device has a
        // state. The file type is not asked: virtual COM ports (Bluetooth, network redirectors) may
        // report another.
        DCB current{};
        current.DCBlength = sizeof current;
        if (!GetCommState(m_handle, &current)) {
            CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
            m_notSerial = true;
        }
    }

    Port::Opened finish() override
    {
        if (m_notSerial)
            return {nullptr, Port::OpenFailure::NotSerial, {}};
        if (m_handle == INVALID_HANDLE_VALUE) {
            switch (m_error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return {nullptr, Port::OpenFailure::NoDevice, {}};
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                // Ports are opened without sharing: the one who holds it keeps everybody else out.
                return {nullptr, Port::OpenFailure::Busy, {}};
            default:
                return {nullptr, Port::OpenFailure::Other, qt_error_string(int(m_error))};
            }
        }
        const HANDLE handle = std::exchange(m_handle, INVALID_HANDLE_VALUE);
        return {
            std::make_unique<CommPort>(std::make_unique<Win32Calls>(handle)), Port::OpenFailure::None, {}};
    }

private:
    std::wstring m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DWORD m_error = ERROR_SUCCESS; // why CreateFileW failed
    bool m_notSerial = false;
};

} // namespace

std::unique_ptr<Claim> claim(const QString &device)
{
    return std::make_unique<HandleClaim>(device);
}

} // namespace SerialPlatform
