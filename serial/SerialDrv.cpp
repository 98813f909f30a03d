// TSerialDriver on QSerialPort: the properties, opening and closing, the line settings and the poll tick,
// plus the one thing the port itself gets wrong: noticing that its device has gone away.
#include "SerialDrv.h"

#include "SerialPlatform.h"

#include <QMetaMethod>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSerialPort>
#include <QTimer>
#include <algorithm>
#include <array>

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

QSerialPort::Parity qtParity(TSerialDriver::TComPortParity parity)
{
    switch (parity) {
    case TSerialDriver::ptODD:
        return QSerialPort::OddParity;
    case TSerialDriver::ptEVEN:
        return QSerialPort::EvenParity;
    case TSerialDriver::ptMARK:
        return QSerialPort::MarkParity;
    case TSerialDriver::ptSPACE:
        return QSerialPort::SpaceParity;
    case TSerialDriver::ptNONE:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits qtStopBits(TSerialDriver::TComPortStopBits bits)
{
    switch (bits) {
    case TSerialDriver::sb1HALFBITS:
        return QSerialPort::OneAndHalfStop;
    case TSerialDriver::sb2BITS:
        return QSerialPort::TwoStop;
    case TSerialDriver::sb1BITS:
        break;
    }
    return QSerialPort::OneStop;
}

} // namespace

TSerialDriver::TSerialDriver(QObject *owner)
    : QObject(owner), m_deviceNameLookup(SerialPlatform::defaultDeviceName), m_pollTimer(new QTimer(this)),
      m_receiveBuffer(std::make_unique<char[]>(m_inBufSize))
{
    m_pollTimer->setInterval(pollInterval());
    connect(m_pollTimer, &QTimer::timeout, this, &TSerialDriver::HandleTimerMessage);
}

TSerialDriver::~TSerialDriver()
{
    ClosePort();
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
    // A running timer starts over at the new interval; a stopped one stays stopped.
    m_pollTimer->setInterval(pollInterval());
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

    // A file, a folder or a pipe is never opened as a port: it carries no line, and opening one as a port
    // would take a port lock in its name.
    if (SerialPlatform::isNoSerialDevice(device, false)) {
        m_lastError = tr("%1 is not a serial device.").arg(device);
        return false;
    }

    auto port = std::make_unique<QSerialPort>(device);
    // Unbounded: whatever arrives between ticks waits in the port, nothing is ever dropped.
    port->setReadBufferSize(0);
    if (!port->open(QIODevice::ReadWrite)) {
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError:
            m_lastError = tr("There is no serial device %1.").arg(device);
            break;
        case QSerialPort::PermissionError:
            // The port answers both a refused permission and a device held by another program (its lock
            // file, or the exclusive open) with this one error; the file's permissions tell them apart.
            if (SerialPlatform::accessDenied(device))
                m_lastError = tr("Permission denied for %1. To use serial ports, join the dialout group "
                                 "(for example: sudo adduser $USER dialout), then log out and log in again.")
                                  .arg(device);
            else
                m_lastError = tr("%1 is busy: another program is using it.").arg(device);
            break;
        default:
            // A device such as /dev/null opens, but refuses every terminal call.
            if (SerialPlatform::isNoSerialDevice(device, true))
                m_lastError = tr("%1 is not a serial device.").arg(device);
            else
                m_lastError = tr("%1 cannot be opened: %2.").arg(device, port->errorString());
            break;
        }
        return false;
    }

    m_port = std::move(port);
    m_openDevice = device;
    ++m_openCount;
    m_lossPending = false;
    connect(m_port.get(), &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        noticePortError(error == QSerialPort::ReadError || error == QSerialPort::ResourceError);
    });
    // The timer runs only while the port holds received bytes, so an idle open port costs nothing.
    connect(m_port.get(), &QSerialPort::readyRead, this, [this] {
        if (!m_pollTimer->isActive())
            m_pollTimer->start();
    });
    ApplyLineSettings();
    m_lastError.clear();
    // One tick in any case: it takes what the port may already hold, and stops the timer if nothing.
    m_pollTimer->start();
    return true;
}

void TSerialDriver::ClosePort()
{
    if (!IsPortOpen())
        return;
    // Closing a vanished device fails too; that is no news worth a signal.
    m_port->disconnect(this);
    m_port->close();
    m_port.reset();
    m_lossPending = false;
    m_pollTimer->stop();
}

void TSerialDriver::ApplyLineSettings()
{
    if (!IsPortOpen())
        return;
    const QScopedValueRollback configuring(m_configuring, true);

    const SerialPlatform::LineSettings line{baudRate(m_speed),           dataBits(m_dataBits),
                                            knownParity(m_parity),       knownStopBits(m_stopBits),
                                            m_hwHandshaking == hhRTSCTS, m_swHandshaking == shXONXOFF};
    m_port->setBaudRate(line.baudRate);
    m_port->setDataBits(QSerialPort::DataBits(line.dataBits));
    m_port->setParity(qtParity(line.parity));
    m_port->setStopBits(qtStopBits(line.stopBits));
    m_port->setFlowControl(line.rtsCts    ? QSerialPort::HardwareControl
                           : line.xonXoff ? QSerialPort::SoftwareControl
                                          : QSerialPort::NoFlowControl);
    // QSerialPort has one flow control, keeps stick parity once set and makes 1.5 stop bits one; the
    // platform puts the complete setting on top.
    SerialPlatform::applyLineSettings(m_port->handle(), line);
    m_port->setDataTerminalReady(true);
    if (!line.rtsCts)
        m_port->setRequestToSend(false);
    // The kernel keeps its own queues, so the buffer sizes have nothing to configure: the receive
    // buffer bounds each tick's block, and the port's read buffer stays unbounded.
    m_port->clearError();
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

void TSerialDriver::HandleTimerMessage()
{
    if (!IsPortOpen())
        return;
    // Without a handler the bytes stay queued in the port, and the ticks go on, until one is connected.
    if (isSignalConnected(QMetaMethod::fromSignal(&TSerialDriver::OnReceiveData))) {
        const QPointer<TSerialDriver> self(this);
        const quint64 openCount = m_openCount;
        const qint64 count = m_port->read(m_receiveBuffer.get(), m_inBufSize);
        if (count > 0)
            emit OnReceiveData(this, m_receiveBuffer.get(), qint32(count));
        if (!self || !IsPortOpen() || openCount != m_openCount)
            return; // the handler closed the port, or opened it again with a tick of its own
    }
    // Drained: the next readyRead starts the timer again, so no tick runs that would read nothing.
    if (m_port->bytesAvailable() == 0)
        m_pollTimer->stop();
}

void TSerialDriver::noticePortError(bool deviceGone)
{
    if (!deviceGone || m_configuring || m_lossPending)
        return;
    // Once its device has gone, the port reports the error again on every pass of the event loop. It
    // is closed from a queued call, as the port must not be destroyed inside its own signal.
    m_lossPending = true;
    const QString reason = m_port->error() == QSerialPort::ResourceError
                               ? m_port->errorString()
                               // A hung-up line reads as end of file; the error text is stale then.
                               : tr("the device was removed or the line hung up");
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
    while (IsPortOpen() && openCount == m_openCount && m_inBufSize > 0 && m_port->bytesAvailable() > 0 &&
           isSignalConnected(QMetaMethod::fromSignal(&TSerialDriver::OnReceiveData))) {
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
    m_lastError = tr("The connection to %1 was lost: %2.").arg(device, reason);
    emit portLost(m_lastError);
}
