// The port setting: how "Comport" reads, where fumo.ini lives, and which device each port number opens.
#include "ConfigFolder.h"
#include "PortSetting.h"

#include <QTest>

namespace {
// The device COMn opens without a [Ports] entry.
QString defaultDevice(int comPort)
{
#ifdef Q_OS_WIN
    // The number goes in unchanged, so 12 gives COM12.
    return QStringLiteral("COM%1").arg(comPort);
#else
    // ttyS devices count from 0, so COM1 is /dev/ttyS0 and COM15 is /dev/ttyS14.
    return QStringLiteral("/dev/ttyS%1").arg(comPort - 1);
#endif
}
} // namespace

// Qt Test calls each slot once per row of the _data slot that shares its name, so the columns and
// the QFETCH names and types must stay in step. The number rules are tested alone first, then
// through a file on disk.
class TestPortSetting : public QObject
{
    Q_OBJECT

private slots:
    // Text that is no number gives 0, the same result as a missing value. Range is no concern of
    // parseComPort(): -3 and 2147483647 come back as they are, and isValidComPort() judges them
    // later.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");

        QTest::newRow("decimal") << QByteArray("3") << 3;
        QTest::newRow("decimal above the dialog's four") << QByteArray("12") << 12;
        QTest::newRow("leading zeros") << QByteArray("007") << 7;
        QTest::newRow("plus sign") << QByteArray("+5") << 5;
        QTest::newRow("negative") << QByteArray("-3") << -3;
        QTest::newRow("0x hex") << QByteArray("0x0A") << 10;
        QTest::newRow("0X hex") << QByteArray("0X1f") << 31;
        QTest::newRow("$ hex") << QByteArray("$0c") << 12;
        // Hex may fill all 32 bits, and the top bit becomes the sign, hence -1. Decimal text must
        // fit a signed int, so 2147483648 below gives 0.
        QTest::newRow("hex gives the 32-bit pattern") << QByteArray("0xFFFFFFFF") << -1;
        QTest::newRow("hex of more than 32 bits") << QByteArray("0x100000000") << 0;
        QTest::newRow("0x alone") << QByteArray("0x") << 0;
        QTest::newRow("0x and a sign") << QByteArray("0x-1") << 0;
        QTest::newRow("$ alone") << QByteArray("$") << 0;
        QTest::newRow("$ and 0x") << QByteArray("$0x5") << 0;
        QTest::newRow("sign before $") << QByteArray("-$5") << 0;
        QTest::newRow("largest 32-bit") << QByteArray("2147483647") << 2147483647;
        // 2147483648 alone does not fit an int and the minus applies only afterwards, so the
        // literal is a long long. The cast brings it back to the column's type, which Qt Test
        // requires to match.
        QTest::newRow("smallest 32-bit") << QByteArray("-2147483648") << int(-2147483648LL);
        QTest::newRow("above 32 bits") << QByteArray("2147483648") << 0;
        QTest::newRow("below 32 bits") << QByteArray("-2147483649") << 0;
        // This is 2^32 + 3. Cut to 32 bits it would be 3, a valid port, so an overflowing number
        // has to give 0 and not wrap.
        QTest::newRow("a port number of 64 bits") << QByteArray("4294967299") << 0;
        QTest::newRow("many digits") << QByteArray(2047, '9') << 0;
        QTest::newRow("missing") << QByteArray() << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        QTest::newRow("sign alone") << QByteArray("-") << 0;
        QTest::newRow("inner space") << QByteArray("1 2") << 0;
        QTest::newRow("trailing letters") << QByteArray("3a") << 0;
        QTest::newRow("name of the port") << QByteArray("COM3") << 0;
        QTest::newRow("decimal point") << QByteArray("3.0") << 0;
        QTest::newRow("non-ASCII digits") << QByteArray("\xd9\xa3") << 0;
        // The length of 2 keeps the NUL in the array. Without it the text would end at the NUL and
        // read as a plain 3.
        QTest::newRow("NUL after the digits") << QByteArray("3\0", 2) << 0;
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        QCOMPARE(parseComPort(text), expected);
    }

    // What start-up reads from a whole file: the reading rules of the file and the number rules together.
    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("expected");
        // Separate from the number because loadComPort() also returns numbers out of range: 13
        // comes back as 13 and only isValidComPort() turns it down.
        QTest::addColumn<bool>("valid");

        QTest::newRow("no file") << QByteArray() << 0 << false;
        QTest::newRow("decimal") << QByteArray("[Application]\r\nComport=3\r\n") << 3 << true;
        // Section and key match in any case, and blanks around the key, the equals sign and the
        // value are dropped.
        QTest::newRow("hex with blanks around")
            << QByteArray("[application]\n comport = 0x0A \n") << 10 << true;
        QTest::newRow("twelve is the last valid") << QByteArray("[Application]\nComport=12\n") << 12 << true;
        QTest::newRow("thirteen") << QByteArray("[Application]\nComport=13\n") << 13 << false;
        QTest::newRow("zero") << QByteArray("[Application]\nComport=0\n") << 0 << false;
        QTest::newRow("negative") << QByteArray("[Application]\nComport=-1\n") << -1 << false;
        QTest::newRow("junk") << QByteArray("[Application]\nComport=three\n") << 0 << false;
        // Only the first 2047 characters count: 2047 zeros, and the 3 after them is cut off.
        QTest::newRow("longer than 2047 characters")
            << "[Application]\nComport=" + QByteArray(2047, '0') + "3\n"
            << 0 << false;
        // 2046 zeros and the 3 make exactly 2047 characters, so the last digit still counts.
        QTest::newRow("2047 characters") << "[Application]\nComport=" + QByteArray(2046, '0') + "3\n"
                                         << 3 << true;
    }
    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, expected);
        QFETCH(bool, valid);
        const ConfigFolder config(content); // a null content leaves the file missing
        const int comPort = loadComPort(ProfileFile(config.iniPath()));
        QCOMPARE(comPort, expected);
        QCOMPARE(isValidComPort(comPort), valid);
    }

    void storeThenLoad()
    {
        const ConfigFolder config;
        ProfileFile file(config.iniPath());
        // 0 and -7 are no valid ports, yet they must survive the round trip: storing does not
        // check the range. Each pass overwrites the entry of the one before.
        for (int comPort : {3, 0, -7, 2147483647}) {
            storeComPort(file, comPort);
            // The text itself is checked too, so that storing and loading cannot agree on a wrong
            // format.
            QCOMPARE(file.readString("Application", "Comport"), QByteArray::number(comPort));
            QCOMPARE(loadComPort(file), comPort);
        }
    }

    // The user's configuration folder: XDG_CONFIG_HOME on Linux, %LOCALAPPDATA% on Windows.
    void iniPathFollowsTheConfigurationFolder()
    {
        const ConfigFolder config;
        QCOMPARE(fumoIniPath(), config.iniPath());
    }

    void deviceLookup_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("ordinal");
        QTest::addColumn<QString>("expected");

        // Ordinals in the rows below are the port number less 1. COM16, COM256 and COM0 have
        // entries here so that the rows for 15 and 255 show them being ignored, not merely absent.
        const QByteArray ports("[Application]\nComport=1\n"
                               "[Ports]\n"
                               "COM1=/dev/ttyUSB0\n"
                               " com3 = /dev/serial/by-id/usb-FTDI_caf\xc3\xa9 \n"
                               "COM2=\n"
                               "COM16=/dev/ttyUSB9\n"
                               "COM256=/dev/ttyUSB8\n"
                               "COM0=/dev/ttyUSB7\n");
        QTest::newRow("mapped") << ports << 0 << QStringLiteral("/dev/ttyUSB0");
#ifdef Q_OS_WIN
        // Names are in the ANSI code page on Windows, as the private-profile functions read them.
        QTest::newRow("mapped, other case, ANSI name")
            << ports << 2 << QString::fromLocal8Bit("/dev/serial/by-id/usb-FTDI_caf\xc3\xa9");
        // The mapped name is used in place of the default, which would be COM1 for this ordinal.
        QTest::newRow("a USB adapter on COM7")
            << QByteArray("[Ports]\r\nCOM1=COM7\r\n") << 0 << QStringLiteral("COM7");
#else
        QTest::newRow("mapped, other case, UTF-8 name")
            << ports << 2 << QStringLiteral("/dev/serial/by-id/usb-FTDI_caf\u00e9");
#endif
        // "COM2=" counts as no entry, so ordinal 1 gets the default device of COM2.
        QTest::newRow("empty mapping falls back") << ports << 1 << defaultDevice(2);
        QTest::newRow("unmapped falls back") << ports << 3 << defaultDevice(4);
        // Ordinal 14 is the last that opens anything. From 15 on the name is empty, with or
        // without an entry.
        QTest::newRow("COM15 falls back") << ports << 14 << defaultDevice(15);
        QTest::newRow("no COM16 ordinal, even mapped") << ports << 15 << QString();
        // Port number 0 less 1 is 255 when held in one unsigned byte. Both COM256 and COM0 are
        // mapped above, and neither may be found.
        QTest::newRow("port number 0 opens nothing, even mapped") << ports << 255 << QString();
        QTest::newRow("negative ordinal") << ports << -1 << QString();
        QTest::newRow("no file, COM1") << QByteArray() << 0 << defaultDevice(1);
        QTest::newRow("no file, 255") << QByteArray() << 255 << QString();
    }
    void deviceLookup()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, ordinal);
        QFETCH(QString, expected);
        const ConfigFolder config(content); // a null content leaves the file missing
        // The leading :: is needed because this slot has the same name and would hide the free
        // function. The ProfileFile is a temporary that is gone after this statement, so the
        // lookup must not keep a reference to it.
        const TSerialDriver::DeviceNameLookup lookup = ::deviceLookup(ProfileFile(config.iniPath()));
        QCOMPARE(lookup(ordinal), expected);
    }
};

// Creates a QCoreApplication only, so the test runs without a display. The .moc include has to
// follow because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPortSetting)
#include "tst_portsetting.moc"
