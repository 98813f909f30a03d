// TSerialDriver: owns one serial port, configures the line from its properties and polls the port on a
// timer while it holds received bytes, handing every non-empty block to OnReceiveData. It only ever receives.
//
// The driver keeps the names it was designed with:
//   TComPort...           the enumerations of its line settings, each value with a two-letter prefix of its
//                         type: pn port number (pnCOM1 is COM1), br bit rate (br9600), db data bits
//                         (db8BITS), sb stop bits (sb1BITS), pt parity (ptNONE), hh hardware handshaking
//                         (hhRTSCTS), sh software handshaking (shXONXOFF); a value's ordinal is its place
//   ComPort...            the properties, which apply at once to an open port
//   OpenPort, ClosePort, IsPortOpen, ApplyLineSettings   what the names say
//   OnReceiveData         the signal that hands over each block read
//   HandleTimerMessage    the poll tick: one read of at most ComPortInBufSize bytes
// The driver's other members are fumo's own and begin with m_.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
namespace SerialPlatform {
class Claim;
class Port;
} // namespace SerialPlatform

class TSerialDriver : public QObject
{
    Q_OBJECT

public:
    enum TComPortNumber : quint8 {
        pnCOM1,
        pnCOM2,
        pnCOM3,
        pnCOM4,
        pnCOM5,
        pnCOM6,
        pnCOM7,
        pnCOM8,
        pnCOM9,
        pnCOM10,
        pnCOM11,
        pnCOM12,
        pnCOM13,
        pnCOM14,
        pnCOM15
    };
    Q_ENUM(TComPortNumber)
    enum TComPortBaudRate : quint8 {
        br110,
        br300,
        br600,
        br1200,
        br2400,
        br4800,
        br9600,
        br14400,
        br19200,
        br38400,
        br56000,
        br57600,
        br115200
    };
    Q_ENUM(TComPortBaudRate)
    enum TComPortDataBits : quint8 { db5BITS, db6BITS, db7BITS, db8BITS };
    Q_ENUM(TComPortDataBits)
    enum TComPortStopBits : quint8 { sb1BITS, sb1HALFBITS, sb2BITS };
    Q_ENUM(TComPortStopBits)
    enum TComPortParity : quint8 { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
    Q_ENUM(TComPortParity)
    enum TComPortHwHandshaking : quint8 { hhNONE, hhRTSCTS };
    Q_ENUM(TComPortHwHandshaking)
    enum TComPortSwHandshaking : quint8 { shNONE, shXONXOFF };
    Q_ENUM(TComPortSwHandshaking)

    Q_PROPERTY(TComPortNumber ComPort READ ComPort WRITE setComPort)
    Q_PROPERTY(TComPortBaudRate ComPortSpeed READ ComPortSpeed WRITE setComPortSpeed)
    Q_PROPERTY(TComPortDataBits ComPortDataBits READ ComPortDataBits WRITE setComPortDataBits)
    Q_PROPERTY(TComPortStopBits ComPortStopBits READ ComPortStopBits WRITE setComPortStopBits)
    Q_PROPERTY(TComPortParity ComPortParity READ ComPortParity WRITE setComPortParity)
    Q_PROPERTY(
        TComPortHwHandshaking ComPortHwHandshaking READ ComPortHwHandshaking WRITE setComPortHwHandshaking)
    Q_PROPERTY(
        TComPortSwHandshaking ComPortSwHandshaking READ ComPortSwHandshaking WRITE setComPortSwHandshaking)
    Q_PROPERTY(quint16 ComPortInBufSize READ ComPortInBufSize WRITE setComPortInBufSize)
    Q_PROPERTY(quint16 ComPortOutBufSize READ ComPortOutBufSize WRITE setComPortOutBufSize)
    Q_PROPERTY(quint16 ComPortPollingDelay READ ComPortPollingDelay WRITE setComPortPollingDelay)

    // Maps a port ordinal (0 for COM1; any value, 255 included) to the device to open; an empty name
    // means the ordinal has no device, and OpenPort then fails.
    using DeviceNameLookup = std::function<QString(int ordinal)>;

    explicit TSerialDriver(QObject *owner = nullptr);
    ~TSerialDriver() override;

    TComPortNumber ComPort() const { return m_comPort; }
    void setComPort(TComPortNumber port);
    TComPortBaudRate ComPortSpeed() const { return m_speed; }
    void setComPortSpeed(TComPortBaudRate speed);
    TComPortDataBits ComPortDataBits() const { return m_dataBits; }
    void setComPortDataBits(TComPortDataBits bits);
    TComPortStopBits ComPortStopBits() const { return m_stopBits; }
    void setComPortStopBits(TComPortStopBits bits);
    TComPortParity ComPortParity() const { return m_parity; }
    void setComPortParity(TComPortParity parity);
    TComPortHwHandshaking ComPortHwHandshaking() const { return m_hwHandshaking; }
    void setComPortHwHandshaking(TComPortHwHandshaking handshaking);
    TComPortSwHandshaking ComPortSwHandshaking() const { return m_swHandshaking; }
    void setComPortSwHandshaking(TComPortSwHandshaking handshaking);
    quint16 ComPortInBufSize() const { return m_inBufSize; }
    void setComPortInBufSize(quint16 size);
    quint16 ComPortOutBufSize() const { return m_outBufSize; }
    void setComPortOutBufSize(quint16 size);
    quint16 ComPortPollingDelay() const { return m_pollingDelay; }
    void setComPortPollingDelay(quint16 milliseconds);

    bool IsPortOpen() const;
    // Opens at once, waiting as long as the system takes: whoever chose the port waits for its answer.
    bool OpenPort();
    // Opening in steps, for a caller that must not wait for a slow device: ClaimDevice takes the name on
    // this thread; RunClaim does the part that can block, on any thread, and touches nothing of Qt there;
    // OpenClaimed finishes on the driver's thread the open it began for device, as OpenPort does. Letting
    // a claim go closes what it opened and OpenClaimed did not take, on either thread.
    static std::shared_ptr<SerialPlatform::Claim> ClaimDevice(const QString &device);
    static void RunClaim(SerialPlatform::Claim &claim);
    bool OpenClaimed(const QString &device, SerialPlatform::Claim &claim);
    void ClosePort();
    void ApplyLineSettings();

    // The device an ordinal opens while no lookup is set: the platform's own name for it (/dev/ttyS0 or
    // COM1 for ordinal 0); empty for an ordinal without one.
    static QString defaultDeviceName(int ordinal);
    void setDeviceNameLookup(DeviceNameLookup lookup);
    // The device that ComPort names now, through the lookup.
    QString deviceName() const;
    // Why the last OpenPort failed or the port was lost, in plain words; empty while all is well.
    QString lastError() const { return m_lastError; }
    // The interval the poll timer really runs at: the polling delay, never below kMinimumPollInterval.
    int pollInterval() const;
    // A tick is due from this many milliseconds before one interval after the last tick to as many after.
    int tickWindow() const;

    static constexpr int kMinimumPollInterval = 10;

signals:
    // Called synchronously inside the tick; DataPtr is valid only during the call.
    void OnReceiveData(TSerialDriver *Sender, const char *DataPtr, qint32 DataSize);
    // The open port went away (device removed, line hung up). Emitted once, after the driver has
    // delivered what it had received and closed the port; reason is lastError().
    void portLost(const QString &reason);

private:
    // A line property: stored, and put on the port at once while it is open.
    template <typename T> void storeAndApply(T &field, T value)
    {
        field = value;
        ApplyLineSettings();
    }
    void HandleTimerMessage();
    // Deletes the ports closed inside ticks once their signals have returned.
    void discardClosedPorts();
    // New data at a drained port: runs the tick now when it is due, else brings the timer forward to
    // when it is (about one interval after the last tick).
    void scheduleTick();
    // The open port's device went away: the loss is reported from a queued call, as the port must not be
    // destroyed inside its own signal.
    void noticeLoss(const QString &reason);
    void reportLostPort(quint64 openCount, const QString &reason);

    TComPortNumber m_comPort = pnCOM2;
    TComPortBaudRate m_speed = br9600;
    TComPortDataBits m_dataBits = db8BITS;
    TComPortStopBits m_stopBits = sb1BITS;
    TComPortParity m_parity = ptNONE;
    TComPortHwHandshaking m_hwHandshaking = hhNONE;
    TComPortSwHandshaking m_swHandshaking = shNONE;
    quint16 m_inBufSize = 2048;
    quint16 m_outBufSize = 2048;
    quint16 m_pollingDelay = 100;

    DeviceNameLookup m_deviceNameLookup;
    std::unique_ptr<SerialPlatform::Port> m_port; // the open port; null while closed
    QString m_openDevice;                         // the device m_port opened
    quint64 m_openCount = 0;                      // tells a queued loss report which opening it belongs to
    QTimer *m_pollTimer; // single-shot, one read per timeout; runs only while the port holds received bytes
    QElapsedTimer m_sinceTick;   // since the last tick, or the opening
    int m_ticksInPortSignal = 0; // ticks running inside a port's dataArrived (a nested event loop nests them)
    std::vector<std::unique_ptr<SerialPlatform::Port>> m_closedInTick; // closed there, deleted after it
    std::unique_ptr<char[]> m_receiveBuffer;
    QString m_lastError;
};
