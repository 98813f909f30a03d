// Applying the chosen port number to the driver and connecting it. The caller shows the outcome:
// portText in the port panel, "Connected" or "Not Connected!", and the reason when it failed.
#pragma once

#include "SerialDrv.h"

#include <QString>

struct ConnectionOutcome
{
    QString portText; // "COM" and the port number, as the port panel shows it: "COM3", "COM0"
    bool connected = false;
    QString reason; // why the port did not open (the driver's lastError()); empty when connected
};

// Closes the driver if it is open, sets its ComPort to the ordinal portNumber - 1 (its low 8 bits, so 0
// gives 255, which names no device), reopens it at once if it was open, then opens it.
ConnectionOutcome connectPort(TSerialDriver &driver, int portNumber);
