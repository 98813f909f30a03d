// The serial driver's Win32 side: CreateFileW, SetCommState, SetupComm, SetCommTimeouts and one ReadFile per
// tick. The handle is opened for overlapped I/O only so that a WaitCommEvent(EV_RXCHAR) can stay pending
// on it while the line is silent: its event, on a QWinEventNotifier, starts the driver's tick, and no tick
// runs while nothing arrives. Each read still finishes before ReadFile's caller goes on.
#include "SerialPlatform.h"

#include <QRegularExpression>
#include <QWinEventNotifier>
#include <cstddef>
#include <cstring>

namespace SerialPlatform {

namespace {

static_assert(sizeof(DCB) == 28, "DCBlength must be 28");

// Returns as soon as the input queue is empty, at most about a millisecond after the call.
constexpr COMMTIMEOUTS kTimeouts = {1, 0, 1, 0, 0};

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

class Win32Port : public Port
{
public:
    explicit Win32Port(HANDLE handle)
        : m_handle(handle), m_readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_waitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_notifier(m_waitEvent)
    {
        SetCommTimeouts(m_handle, const_cast<COMMTIMEOUTS *>(&kTimeouts));
        SetCommMask(m_handle, EV_RXCHAR);
        connect(&m_notifier, &QWinEventNotifier::activated, this, &Win32Port::waitEnded);
    }

    ~Win32Port() override
    {
        m_notifier.setEnabled(false);
        if (m_waiting) {
            // The pending WaitCommEvent writes into m_wait until it has really ended.
            CancelIo(m_handle);
            DWORD ignored = 0;
            GetOverlappedResult(m_handle, &m_wait, &ignored, TRUE);
        }
        CloseHandle(m_handle);
        CloseHandle(m_readEvent);
        CloseHandle(m_waitEvent);
    }

    void applyLineSettings(const LineSettings &settings) override
    {
        DCB dcb = dcbFor(settings);
        SetCommState(m_handle, &dcb);
        SetupComm(m_handle, settings.inBufSize, settings.outBufSize);
    }

    qint64 read(char *data, qint64 maxSize) override
    {
        if (m_lost || maxSize <= 0)
            return 0;
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_readEvent;
        DWORD count = 0;
        if (ReadFile(m_handle, data, DWORD(maxSize), &count, &overlapped) ||
            (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(m_handle, &overlapped, &count, TRUE)))
            return count;
        // A read whose time-out passed with nothing to read ends in ERROR_TIMEOUT on Wine, where Windows
        // reports success with no bytes; either way the line is still there.
        const DWORD error = GetLastError();
        if (error != ERROR_TIMEOUT)
            noticeLoss(error);
        return 0;
    }

    bool drained() override
    {
        if (m_lost)
            return true;
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(m_handle, &errors, &status)) {
            noticeLoss(GetLastError());
            return true;
        }
        // Once the queue is empty, a pending WaitCommEvent takes over; a byte that arrives before it is
        // set completes it at once, as the port remembers its events since the last wait ended.
        return status.cbInQue == 0 && watch();
    }

private:
    // Whether a WaitCommEvent is pending now. When the port cannot be watched (Wine, for one, ends every
    // wait at once on a device without modem lines, such as a pseudo-terminal), the ticks go on instead.
    bool watch()
    {
        if (m_waiting || !m_watchable)
            return m_waiting;
        m_wait = OVERLAPPED{};
        m_wait.hEvent = m_waitEvent;
        // Completing at once sets the event as well, so both outcomes end in waitEnded.
        if (WaitCommEvent(m_handle, &m_events, &m_wait) || GetLastError() == ERROR_IO_PENDING)
            m_waiting = true;
        else
            m_watchable = false;
        return m_waiting;
    }

    void waitEnded()
    {
        ResetEvent(m_waitEvent);
        if (!m_waiting)
            return;
        DWORD ignored = 0;
        if (!GetOverlappedResult(m_handle, &m_wait, &ignored, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE)
                return;
            m_watchable = false;
        }
        m_waiting = false;
        // A byte arrived, or watching failed: either way the ticks take over.
        emit dataArrived();
    }

    void noticeLoss(DWORD error)
    {
        if (m_lost)
            return;
        m_lost = true;
        emit lost(qt_error_string(int(error)));
    }

    HANDLE m_handle;
    HANDLE m_readEvent;
    HANDLE m_waitEvent;
    QWinEventNotifier m_notifier;
    OVERLAPPED m_wait{};
    DWORD m_events = 0;
    bool m_waiting = false;  // a WaitCommEvent is pending on m_wait
    bool m_watchable = true; // the port's events can be waited for
    bool m_lost = false;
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

Port::Opened Port::open(const QString &device)
{
    const HANDLE handle = CreateFileW(wide(win32DevicePath(device)), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return {nullptr, OpenFailure::NoDevice, {}};
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // Ports are opened without sharing: the one who holds it keeps everybody else out.
            return {nullptr, OpenFailure::Busy, {}};
        default:
            return {nullptr, OpenFailure::Other, qt_error_string(int(error))};
        }
    }
    // A name from fumo.ini may name a file or another device; only a communications device has a state.
    DCB current{};
    current.DCBlength = sizeof current;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &current)) {
        CloseHandle(handle);
        return {nullptr, OpenFailure::NotSerial, {}};
    }
    return {std::make_unique<Win32Port>(handle), OpenFailure::None, {}};
}

} // namespace SerialPlatform
