// The serial driver's only calls into the operating system: opening a port by its device name, putting
// the line setting on it, one read that returns at once, and noticing that data arrived or the device went.
// One implementation per platform: SerialPlatform_posix.cpp (QSerialPort plus termios),
// SerialPlatform_win.cpp (Win32 communications calls, with the line's logic in CommPort). What only one
// system has lives in its own header: SerialPlatform_posix.h, SerialPlatform_win.h.
#pragma once

#include "SerialDrv.h"

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace SerialPlatform {

struct LineSettings
{
    qint32 baudRate = 9600;
    int dataBits = 8; // 5 to 8
    TSerialDriver::TComPortParity parity = TSerialDriver::ptNONE;
    TSerialDriver::TComPortStopBits stopBits = TSerialDriver::sb1BITS;
    bool rtsCts = false;
    bool xonXoff = false;
    quint16 inBufSize = 2048;
    quint16 outBufSize = 2048;
};

// One open serial port. Destroying it closes the port.
class Port : public QObject
{
    Q_OBJECT

public:
    enum class OpenFailure {
        None,
        NoDevice,         // nothing of that name
        NotSerial,        // a file, a folder or a device that carries no serial line
        PermissionDenied, // this user may not open it
        Busy,             // another program holds it
        Other             // see the detail text
    };
    struct Opened
    {
        std::unique_ptr<Port> port; // null when the open failed
        OpenFailure failure = OpenFailure::None;
        QString detail; // the system's reason for OpenFailure::Other
    };
    // Puts the whole line setting, buffer sizes included, on the port. Failures are ignored: a
    // pseudo-terminal refuses some settings.
    virtual void applyLineSettings(const LineSettings &settings) = 0;
    // One read of at most maxSize bytes that returns at once with what the port holds; 0 when it holds
    // nothing or the device failed (lost() tells the latter). After lost() it still returns what the
    // port can deliver, so that nothing received is dropped with the device.
    virtual qint64 read(char *data, qint64 maxSize) = 0;
    // True when no received byte waits in the port. Until dataArrived() the caller need not read again.
    virtual bool drained() = 0;
    // Releases the device at once, so that it can be opened again before this object is gone; afterwards
    // read() returns 0, drained() is true and no signal comes. It may be called inside the port's own
    // signals, where the port itself must not be destroyed.
    virtual void close() = 0;

signals:
    // Bytes arrived at a drained port. The receiver may read them, and close the port, inside the signal.
    void dataArrived();
    // The device went away (removed, line hung up) while open; emitted once, with the system's reason or
    // an empty one when there is nothing to add. The port must not be destroyed inside this signal.
    void lost(const QString &reason);

protected:
    Port() = default;
};

// Opening device exclusively for reading and writing, in steps, so that the step that can block may run
// on a thread of its own: a Bluetooth COM port out of range holds CreateFile for seconds. claim() takes the
// name on the thread that is to own the port. run() opens, or finds why not, on any thread, once; it
// touches nothing of Qt (no QString, no event, no object), so that Qt never learns of a thread it did
// not start. finish() makes the Port, or the reason there is none, on the owning thread after run()
// returned. Destroying a claim closes what run() opened and finish() did not take; that too touches no
// Qt, so the claim may be let go on either thread.
class Claim
{
public:
    virtual ~Claim() = default;
    virtual void run() = 0;
    virtual Port::Opened finish() = 0;

protected:
    Claim() = default;
};
std::unique_ptr<Claim> claim(const QString &device);

// The device a port ordinal opens when the owner gives no lookup; empty for an ordinal without one.
QString defaultDeviceName(int ordinal);

// The plain words OpenPort reports when opening device failed.
QString openFailureMessage(Port::OpenFailure failure, const QString &device, const QString &detail);

} // namespace SerialPlatform
