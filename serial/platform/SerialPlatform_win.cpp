// The serial driver's Win32 side: CreateFileW, SetCommState, SetupComm, SetCommTimeouts, and the calls
// CommPort makes on the open handle. The handle is opened for overlapped I/O only so that a
// WaitCommEvent(EV_RXCHAR) can stay pending on it while the line is silent: its event, on a
// QWinEventNotifier, ends the wait. Each read still finishes before ReadFile's caller goes on.
#include "SerialPlatform_win.h"

#include "CommPort.h"

#include <QRegularExpression>
#include <QWinEventNotifier>
#include <cstddef>
#include <cstring>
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

class Win32Calls : public CommCalls
{
public:
    explicit Win32Calls(HANDLE handle)
        : m_handle(handle), m_readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_waitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_notifier(m_waitEvent)
    {
        SetCommTimeouts(m_handle, const_cast<COMMTIMEOUTS *>(&kTimeouts));
        SetCommMask(m_handle, EV_RXCHAR);
        QObject::connect(&m_notifier, &QWinEventNotifier::activated, &m_notifier, [this] { eventSet(); });
    }

    ~Win32Calls() override
    {
        close();
        CloseHandle(m_readEvent);
        CloseHandle(m_waitEvent);
    }

    void close() override
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        m_notifier.setEnabled(false);
        if (std::exchange(m_waiting, false)) {
            // The pending WaitCommEvent writes into m_wait until it has really ended.
            CancelIo(m_handle);
            DWORD ignored = 0;
            GetOverlappedResult(m_handle, &m_wait, &ignored, TRUE);
        }
        CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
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
        m_wait = OVERLAPPED{};
        m_wait.hEvent = m_waitEvent;
        // Completing at once sets the event as well, so both outcomes end in eventSet.
        m_waiting = WaitCommEvent(m_handle, &m_events, &m_wait) || GetLastError() == ERROR_IO_PENDING;
        return m_waiting;
    }

private:
    void eventSet()
    {
        ResetEvent(m_waitEvent);
        if (!m_waiting)
            return;
        DWORD ignored = 0;
        const bool byEvent = GetOverlappedResult(m_handle, &m_wait, &ignored, FALSE);
        if (!byEvent && GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        m_waiting = false;
        waitEnded(byEvent);
    }

    HANDLE m_handle;
    HANDLE m_readEvent;
    HANDLE m_waitEvent;
    QWinEventNotifier m_notifier;
    OVERLAPPED m_wait{};
    DWORD m_events = 0;
    bool m_waiting = false; // a WaitCommEvent is pending on m_wait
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
