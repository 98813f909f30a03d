// The port setting in fumo.ini: where the file lives, how "Comport" of [Application] reads and is
// written, and which device each port number opens ([Ports], or the platform's default device).
#pragma once

#include "ProfileFile.h"
#include "SerialDrv.h"

#include <QByteArrayView>
#include <QString>

// "fumo.ini" in the user's configuration folder (~/.config/fumo.ini on Linux, under XDG_CONFIG_HOME;
// %LOCALAPPDATA%\fumo.ini on Windows).
QString fumoIniPath();

// Where an earlier installation on Windows kept fumo.ini, most recent first: the user's VirtualStore copy
// (what Windows wrote instead when that program wrote to the Windows folder), then the Windows folder
// itself. None elsewhere. One file per system, in platform/.
QStringList legacyFumoIniPaths();

// fumo.ini as the program uses it: fumoIniPath(), read from the legacy files while it does not exist.
ProfileFile fumoIni();

// Reads a stored port number by these rules: a text longer than two characters that begins with "0x" or
// "0X" is hexadecimal after the prefix, a text beginning with "$" is hexadecimal after it, anything else is
// a decimal integer with an optional sign. Hexadecimal gives the 32-bit pattern (0xFFFFFFFF is -1). No
// blanks, no other characters; an empty text, a text that is no integer, or a number that does not fit in
// 32 bits reads as 0.
int parseComPort(QByteArrayView text);

// "Comport" of section "Application" (at most 2047 characters of it), read with parseComPort.
int loadComPort(const ProfileFile &file);

// The port numbers fumo accepts from the file: 1 to 12.
bool isValidComPort(int comPort);

// Writes comPort in decimal as "Comport" of section "Application". Throws PlatformError on failure.
void storeComPort(ProfileFile &file, int comPort);

// The device each port ordinal opens, read from the file each time the driver asks: key COMn of the optional
// section [Ports] names the device of ordinal n - 1 (COM1=/dev/ttyUSB0); otherwise the driver's platform
// default (/dev/ttyS<ordinal> on Linux, COM<ordinal + 1> on Windows). Only the driver's fifteen ordinals,
// pnCOM1 to pnCOM15, have a device; every other ordinal, such as the 255 of port number 0, gets an empty
// name and so opens nothing. A name is only ever opened as a serial port.
TSerialDriver::DeviceNameLookup deviceLookup(const ProfileFile &file);
