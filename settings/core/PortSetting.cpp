// The port setting: reading and writing "Comport", and mapping port numbers to devices.
#include "PortSetting.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <limits>

namespace {

const char kSection[] = "Application";
const char kKey[] = "Comport";
const char kPortsSection[] = "Ports";
// How much of the stored value counts: a longer text is read as its first 2047 characters.
constexpr qsizetype kMaxValueLength = 2047;
constexpr int kPortCount = TSerialDriver::pnCOM15 + 1;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits only, at most 32 bits; the bits are taken as a signed 32-bit integer.
int parseHex(QByteArrayView digits)
{
    if (digits.isEmpty())
        return 0;
    quint64 value = 0;
    for (char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return 0;
        value = value * 16 + quint64(digit);
        if (value > std::numeric_limits<quint32>::max())
            return 0;
    }
    return int(quint32(value));
}

int parseDecimal(QByteArrayView text)
{
    const bool negative = text.startsWith('-');
    if (negative || text.startsWith('+'))
        text = text.sliced(1);
    if (text.isEmpty())
        return 0;
    const qint64 limit =
        negative ? -qint64(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        if (value > limit)
            return 0;
    }
    return int(negative ? -value : value);
}

} // namespace

QString fumoIniPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("fumo.ini"));
}

ProfileFile fumoIni()
{
    return ProfileFile(fumoIniPath(), legacyFumoIniPaths());
}

int parseComPort(QByteArrayView text)
{
    if (text.size() > 2 && (text.startsWith("0x") || text.startsWith("0X")))
        return parseHex(text.sliced(2));
    if (text.startsWith('$'))
        return parseHex(text.sliced(1));
    return parseDecimal(text);
}

int loadComPort(const ProfileFile &file)
{
    return parseComPort(file.readString(kSection, kKey).left(kMaxValueLength));
}

bool isValidComPort(int comPort)
{
    return comPort >= 1 && comPort <= 12;
}

void storeComPort(ProfileFile &file, int comPort)
{
    file.writeString(kSection, kKey, QByteArray::number(comPort));
}

TSerialDriver::DeviceNameLookup deviceLookup(const ProfileFile &file)
{
    // The file is read when the driver asks, for the one port it opens: an entry edited while fumo
    // runs holds for the next connection.
    return [file](int ordinal) {
        if (ordinal < 0 || ordinal >= kPortCount)
            return QString();
        const QByteArray mapped = file.readString(kPortsSection, "COM" + QByteArray::number(ordinal + 1));
        return mapped.isEmpty() ? TSerialDriver::defaultDeviceName(ordinal) : QFile::decodeName(mapped);
    };
}
