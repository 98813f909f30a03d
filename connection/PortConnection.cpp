// Connecting the chosen port: the driver only takes a new ComPort while closed, so an open port is
// closed first and opened again at once on the new ComPort.
//
// The port is opened twice on purpose. The first OpenPort, only for a port that was open, keeps the
// driver's state across the change: open before, open after. The second gives the outcome that the
// caller shows, the same way in both cases: for a port the first call opened it returns true at once,
// without touching the line; for a port that was closed, or that the first call could not open, it is
// the attempt (a second one) whose reason is shown.
#include "PortConnection.h"

ConnectionOutcome connectPort(TSerialDriver &driver, int portNumber)
{
    const bool wasOpen = driver.IsPortOpen();
    if (wasOpen)
        driver.ClosePort();
    driver.setComPort(TSerialDriver::TComPortNumber(quint8(portNumber - 1)));
    if (wasOpen)
        driver.OpenPort();

    ConnectionOutcome outcome;
    outcome.portText = QStringLiteral("COM%1").arg(portNumber);
    outcome.connected = driver.OpenPort();
    if (!outcome.connected)
        outcome.reason = driver.lastError();
    return outcome;
}
