// TSerialDriver on every platform: the properties, opening and closing, the line settings, the poll tick
// and the report of a lost device. SerialPlatform::Port does the operating system's part.
#include "SerialDrv.h"

#include "FinalPeriod.h"
#include "SerialPlatform.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::array<qint32, 13> kBaudRates = {110,   300,   600,   1200,  2400,  4800,  9600,
                                               14400, 19200, 38400, 56000, 57600, 115200};

// Ordinals outside an enumeration can only come from a cast; they get the property's default.
qint32 baudRate(TSerialDriver::TComPortBaudRate speed)
{
    return speed < kBaudRates.size() ? kBaudRates[speed] : 9600;
}

int dataBits(TSerialDriver::TComPortDataBits bits)
{
    return bits <= TSerialDriver::db8BITS ? 5 + bits : 8;
}

TSerialDriver::TComPortParity knownParity(TSerialDriver::TComPortParity parity)
{
    return parity <= TSerialDriver::ptSPACE ? parity : TSerialDriver::ptNONE;
}

TSerialDriver::TComPortStopBits knownStopBits(TSerialDriver::TComPortStopBits bits)
{
    return bits <= TSerialDriver::sb2BITS ? bits : TSerialDriver::sb1BITS;
}

// Looked up once: every tick asks whether a handler takes the bytes.
const QMetaMethod &receiveDataSignal()
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&TSerialDriver::OnReceiveData);
    return signal;
}

} // namespace

QString SerialPlatform::openFailureMessage(Port::OpenFailure failure, const QString &device,
                                           const QString &detail)
{
    switch (failure) {
    case Port::OpenFailure::NoDevice:
        return TSerialDriver::tr("There is no serial device %1.").arg(device);
    case Port::OpenFailure::NotSerial:
        return TSerialDriver::tr("%1 is not a serial device.").arg(device);
    case Port::OpenFailure::PermissionDenied:
        return TSerialDriver::tr("Permission denied for %1. To use serial ports, join the dialout group "
                                 "(for example: sudo adduser $USER dialout), then log out and log in again.")
            .arg(device);
    case Port::OpenFailure::Busy:
        return TSerialDriver::tr("%1 is busy: another program is using it.").arg(device);
    case Port::OpenFailure::None:
    case Port::OpenFailure::Other:
        break;
    }
    // The system's reason may end in a period of its own (Windows' texts do).
    return withFinalPeriod(TSerialDriver::tr("%1 cannot be opened: %2").arg(device, detail));
}

TSerialDriver::TSerialDriver(QObject *owner)
    : QObject(owner), m_deviceNameLookup(SerialPlatform::defaultDeviceName), m_pollTimer(new QTimer(this)),
      m_receiveBuffer(std::make_unique<char[]>(m_inBufSize))
{
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, &TSerialDriver::HandleTimerMessage);
}

TSerialDriver::~TSerialDriver()
{
    ClosePort();
    // Destroyed by a handler inside the port's signal.
    discardClosedPorts();
}

void TSerialDriver::setComPort(TComPortNumber port)
{
    if (!IsPortOpen())
        m_comPort = port;
}

void TSerialDriver::setComPortSpeed(TComPortBaudRate speed)
{
    storeAndApply(m_speed, speed);
}

void TSerialDriver::setComPortDataBits(TComPortDataBits bits)
{
    storeAndApply(m_dataBits, bits);
}

void TSerialDriver::setComPortStopBits(TComPortStopBits bits)
{
    storeAndApply(m_stopBits, bits);
}

void TSerialDriver::setComPortParity(TComPortParity parity)
{
    storeAndApply(m_parity, parity);
}

void TSerialDriver::setComPortHwHandshaking(TComPortHwHandshaking handshaking)
{
    storeAndApply(m_hwHandshaking, handshaking);
}

void TSerialDriver::setComPortSwHandshaking(TComPortSwHandshaking handshaking)
{
    storeAndApply(m_swHandshaking, handshaking);
}

void TSerialDriver::setComPortInBufSize(quint16 size)
{
    m_receiveBuffer.reset();
    m_inBufSize = size;
    m_receiveBuffer = std::make_unique<char[]>(size);
    ApplyLineSettings();
}

void TSerialDriver::setComPortOutBufSize(quint16 size)
{
    storeAndApply(m_outBufSize, size);
}

void TSerialDriver::setComPortPollingDelay(quint16 milliseconds)
{
    if (milliseconds == m_pollingDelay)
        return;
    m_pollingDelay = milliseconds;
    // A tick on its way comes one new interval from now; while none is, nothing changes.
    if (m_pollTimer->isActive())
        m_pollTimer->start(pollInterval());
}

bool TSerialDriver::IsPortOpen() const
{
    return m_port != nullptr;
}

bool TSerialDriver::OpenPort()
{
    if (IsPortOpen())
        return true;

    const QString device = deviceName();
    if (device.isEmpty()) {
        // The number the user sees: port number 0 arrives here as ordinal 255.
        m_lastError = tr("COM%1 has no serial device.").arg((m_comPort + 1) % 256);
        return false;
    }

    const std::shared_ptr<SerialPlatform::Claim> claim = ClaimDevice(device);
    RunClaim(*claim);
    return OpenClaimed(device, *claim);
}

std::shared_ptr<SerialPlatform::Claim> TSerialDriver::ClaimDevice(const QString &device)
{
    return SerialPlatform::claim(device);
}

void TSerialDriver::RunClaim(SerialPlatform::Claim &claim)
{
    claim.run();
}

bool TSerialDriver::OpenClaimed(const QString &device, SerialPlatform::Claim &claim)
{
    if (IsPortOpen())
        return true;
    SerialPlatform::Port::Opened opened = claim.finish();
    if (!opened.port) {
        m_lastError = SerialPlatform::openFailureMessage(opened.failure, device, opened.detail);
        return false;
    }

    m_port = std::move(opened.port);
    m_openDevice = device;
    ++m_openCount;
    connect(m_port.get(), &SerialPlatform::Port::lost, this, &TSerialDriver::noticeLoss);
    // The timer runs only while the port holds received bytes, so an idle open port costs nothing.
    connect(m_port.get(), &SerialPlatform::Port::dataArrived, this, &TSerialDriver::scheduleTick);
    ApplyLineSettings();
    m_lastError.clear();
    // One tick in any case, an interval from now: it takes what the port may already hold.
    m_sinceTick.start();
    m_pollTimer->start(pollInterval());
    return true;
}

void TSerialDriver::ClosePort()
{
    if (!IsPortOpen())
        return;
    m_port->disconnect(this);
    m_port->close();
    // Inside a tick that the port's own signal runs, the port is still on the stack, even when a handler
    // closes it from a nested event loop: it is kept until that tick has returned. Its device is closed
    // already, so that it can be opened again at once.
    if (m_ticksInPortSignal > 0)
        m_closedInTick.push_back(std::move(m_port));
    else
        m_port.reset();
    m_pollTimer->stop();
}

void TSerialDriver::ApplyLineSettings()
{
    if (!IsPortOpen())
        return;
    m_port->applyLineSettings({baudRate(m_speed), dataBits(m_dataBits), knownParity(m_parity),
                               knownStopBits(m_stopBits), m_hwHandshaking == hhRTSCTS,
                               m_swHandshaking == shXONXOFF, m_inBufSize, m_outBufSize});
}

QString TSerialDriver::defaultDeviceName(int ordinal)
{
    return SerialPlatform::defaultDeviceName(ordinal);
}

void TSerialDriver::setDeviceNameLookup(DeviceNameLookup lookup)
{
    m_deviceNameLookup = lookup ? std::move(lookup) : DeviceNameLookup(SerialPlatform::defaultDeviceName);
}

QString TSerialDriver::deviceName() const
{
    return m_deviceNameLookup(m_comPort);
}

int TSerialDriver::pollInterval() const
{
    return std::max(int(m_pollingDelay), kMinimumPollInterval);
}

int TSerialDriver::tickWindow() const
{
    return pollInterval() / 10;
}

void TSerialDriver::scheduleTick()
{
    // A tick is due from a little before one interval after the last one, and is taken by the first wake-up
    // in that window: new data at a port holding none, which then runs the tick at once, inside the port's
    // signal, or else the timer. "A little" is a tenth of the interval, less than system timers stray by,
    // so that the ticks of a line sending every interval lock on to its blocks instead of drifting behind
    // them into wake-ups of their own.
    const qint64 interval = pollInterval();
    const qint64 since = m_sinceTick.isValid() ? m_sinceTick.elapsed() : interval;
    if (since >= interval - tickWindow()) {
        const QPointer<TSerialDriver> self(this);
        ++m_ticksInPortSignal;
        HandleTimerMessage();
        if (!self)
            return;
        if (--m_ticksInPortSignal == 0)
            discardClosedPorts();
        return;
    }
    const qint64 wait = interval - since;
    if (!m_pollTimer->isActive() || m_pollTimer->remainingTime() > wait)
        m_pollTimer->start(int(wait));
}

void TSerialDriver::discardClosedPorts()
{
    if (m_closedInTick.empty())
        return;
    // The port's signal is still running: the ports go with a call on a later pass of the event loop, which
    // outlives the driver.
    auto closed = std::make_shared<std::vector<std::unique_ptr<SerialPlatform::Port>>>(
        std::exchange(m_closedInTick, {}));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [closed] { closed->clear(); }, Qt::QueuedConnection);
}

void TSerialDriver::HandleTimerMessage()
{
    if (!IsPortOpen())
        return;
    m_pollTimer->stop();
    m_sinceTick.start();
    // Without a handler the bytes stay queued in the port, and the ticks go on, until one is connected.
    if (isSignalConnected(receiveDataSignal())) {
        const QPointer<TSerialDriver> self(this);
        const quint64 openCount = m_openCount;
        const qint64 count = m_port->read(m_receiveBuffer.get(), m_inBufSize);
        if (count > 0)
            emit OnReceiveData(this, m_receiveBuffer.get(), qint32(count));
        if (!self || !IsPortOpen() || openCount != m_openCount)
            return; // the handler closed the port, or opened it again with a tick of its own
    }
    // Drained: the port's next dataArrived schedules the next tick, so no tick runs that would read nothing.
    // Otherwise the timer ends the window in which the next tick is due, unless new data comes first.
    if (!m_port->drained())
        m_pollTimer->start(pollInterval() + tickWindow());
}

void TSerialDriver::noticeLoss(const QString &reason)
{
    QMetaObject::invokeMethod(
        this, [this, openCount = m_openCount, reason] { reportLostPort(openCount, reason); },
        Qt::QueuedConnection);
}

void TSerialDriver::reportLostPort(quint64 openCount, const QString &reason)
{
    if (!IsPortOpen() || openCount != m_openCount)
        return; // closed (and maybe opened again) in the meantime
    const QPointer<TSerialDriver> self(this);
    // Deliver what the port had received before it went, in blocks as the ticks would.
    while (IsPortOpen() && openCount == m_openCount && m_inBufSize > 0 && !m_port->drained() &&
           isSignalConnected(receiveDataSignal())) {
        const qint64 count = m_port->read(m_receiveBuffer.get(), m_inBufSize);
        if (count <= 0)
            break;
        emit OnReceiveData(this, m_receiveBuffer.get(), qint32(count));
        if (!self)
            return;
    }
    if (!IsPortOpen() || openCount != m_openCount)
        return; // a handler closed the port itself
    const QString device = m_openDevice;
    ClosePort();
    m_lastError = withFinalPeriod(
        tr("The connection to %1 was lost: %2")
            .arg(device, reason.isEmpty() ? tr("the device was removed or the line hung up") : reason));
    emit portLost(m_lastError);
}
