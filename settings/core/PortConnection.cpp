// Connecting the chosen port: the driver only takes a new ComPort while closed, so an open port is
// closed first and opened again at once on the new ComPort.
#include "PortConnection.h"

ConnectionOutcome ConnectSelectedPort(TSerialDriver &driver, int selectedComPort)
{
    const bool wasOpen = driver.IsPortOpen();
    if (wasOpen)
        driver.ClosePort();
    driver.setComPort(TSerialDriver::TComPortNumber(quint8(selectedComPort - 1)));
    if (wasOpen)
        driver.OpenPort();

    ConnectionOutcome outcome;
    outcome.portText = QStringLiteral("COM%1").arg(selectedComPort);
    outcome.connected = driver.OpenPort();
    if (!outcome.connected)
        outcome.reason = driver.lastError();
    return outcome;
}
