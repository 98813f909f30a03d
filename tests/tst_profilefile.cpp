// ProfileFile: the reading rules of the Windows profile functions, byte-exact rewriting of hand-written
// files, and writes that fail cleanly. Permission cases run this program again as an unprivileged user,
// because root reads and writes regardless of permissions.
#include "PlatformError.h"
#include "ProfileFile.h"
#include "TestFiles.h"
#include "TestMain.h"
#ifdef Q_OS_UNIX
#include "Unprivileged.h"
#endif

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <stdexcept>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The line end of a file that fumo starts: the system's own, CR LF on Windows.
#ifdef Q_OS_WIN
const QByteArray newLine("\r\n");
#else
const QByteArray newLine("\n");
#endif

#ifdef Q_OS_UNIX
// Unix mode bits (0755) as Qt permissions.
QFileDevice::Permissions permissions(int mode)
{
    // Qt keeps owner bits from bit 12, group bits from bit 4 and other bits from bit 0, so each
    // octal digit moves on its own: 0755 gives 0x7055 and 0640 gives 0x6040. The separate "User"
    // bits, 8 to 10, stay clear, which matters when the result is compared with what
    // QFile::permissions() reports.
    return QFileDevice::Permissions(((mode >> 6) & 7) << 12 | ((mode >> 3) & 7) << 4 | (mode & 7));
}

#endif

// Pseudo-random bytes of any value from 0 to 255. The seed fixes the sequence, so a failing row
// fails again with the same content.
QByteArray junk(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// The message of the PlatformError that writing throws, or "<no error>".
QString writeError(const QString &path, QByteArrayView value = "3")
{
    // Only a PlatformError is turned into text. An exception of another kind, such as the
    // std::invalid_argument for names that cannot be written, passes on to the caller.
    try {
        ProfileFile(path).writeString("Application", "Comport", value);
    } catch (const PlatformError &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// This program run with kChildArgument OPERATION PATH is the unprivileged side of a test.
constexpr char kChildArgument[] = "--child";

// The unprivileged side: one operation on the file, its outcome printed for the parent to check.
int runChild(const QStringList &values)
{
    // The values are the operation and then the path, in the order in which asUnprivileged()
    // passes them.
    ProfileFile file(values.at(1));
    QByteArray outcome;
    if (values.at(0) == QLatin1String("read")) {
        const QByteArray value = file.readString("Application", "Comport");
        // The prefix keeps an empty value, printed as "value:", apart from a missing one, printed
        // as "null".
        outcome = value.isNull() ? "null" : "value:" + value;
    } else {
        // Anything but "read" is a write. It stores 4 where the parent's files hold 3, so a write
        // that went through shows in the content.
        const QString error = writeError(file.path(), "4");
        outcome = error == QLatin1String("<no error>") ? QByteArray("ok") : "error:" + error.toUtf8();
    }
    // No line end is added, because the parent compares the whole output byte for byte.
    std::fwrite(outcome.constData(), 1, size_t(outcome.size()), stdout);
    // A refused write also exits with 0, since it is a result to report. asUnprivileged() takes
    // any other exit code as a breakdown of the child itself.
    return 0;
}

} // namespace

// Qt Test calls each private slot as a test and runs it once for every row of the slot with the
// same name plus "_data". Helpers therefore stay outside the slots section. Each test works in a
// temporary folder of its own, so no test depends on the files or the order of another.
class TestProfileFile : public QObject
{
    Q_OBJECT

private:
#ifdef Q_OS_UNIX
    // Runs this program again as the other user and returns what runChild() printed. A child that
    // does not start, crashes, exits with an error or takes more than 60 seconds gives a "child
    // failed" text instead. That matches no expected outcome, so the caller's QCOMPARE fails and
    // shows the child's error output.
    QByteArray asUnprivileged(const char *operation, const QString &path)
    {
        QProcess child;
        startCommand(child, unprivileged({programForEveryone(), QString::fromLatin1(kChildArgument),
                                          QString::fromLatin1(operation), path}));
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return "child failed: " + child.readAllStandardError();
        return child.readAllStandardOutput();
    }
#endif

private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected"); // "<null>" for missing

        // A null QByteArray and an empty one compare equal, so a missing value needs a visible
        // mark of its own to differ from the "empty value" rows.
        const QByteArray null("<null>");
        QTest::newRow("LF") << QByteArray("[Application]\nComport=3\n") << QByteArray("3");
        QTest::newRow("CR LF") << QByteArray("[Application]\r\nComport=3\r\n") << QByteArray("3");
        QTest::newRow("no line end at the end")
            << QByteArray("[Application]\r\nComport=12") << QByteArray("12");
        QTest::newRow("names in other case") << QByteArray("[APPLICATION]\ncomPORT=3\n") << QByteArray("3");
        QTest::newRow("blanks around everything")
            << QByteArray("  [ Application ]  \n \t Comport \t=  7 \t \r\n") << QByteArray("7");
        // Blanks outside the quotes are trimmed but those inside belong to the value, so quoting
        // is how a value keeps its outer blanks.
        QTest::newRow("double quotes dropped")
            << QByteArray("[Application]\nComport=\" 5 \"\n") << QByteArray(" 5 ");
        QTest::newRow("single quotes dropped")
            << QByteArray("[Application]\nComport='5'\n") << QByteArray("5");
        // Quotes are dropped only as a pair; a single one at the start is part of the value.
        QTest::newRow("unmatched quote kept")
            << QByteArray("[Application]\nComport=\"5\n") << QByteArray("\"5");
        // The line is split at its first equals sign, and a semicolon starts a comment only at the
        // start of a line, so both stay in the value here.
        QTest::newRow("inner bytes kept")
            << QByteArray("[Application]\nComport=a = b ; c\n") << QByteArray("a = b ; c");
        QTest::newRow("non-UTF-8 value")
            << QByteArray("[Application]\nComport=\xe9\xff\n") << QByteArray("\xe9\xff");
        QTest::newRow("empty value") << QByteArray("[Application]\nComport=\n") << QByteArray("");
        QTest::newRow("blank value") << QByteArray("[Application]\nComport=   \r\n") << QByteArray("");
        QTest::newRow("first section wins")
            << QByteArray("[Application]\nComport=3\n[Application]\nComport=4\n") << QByteArray("3");
        QTest::newRow("first key wins")
            << QByteArray("[Application]\nComport=3\nComport=4\n") << QByteArray("3");
        QTest::newRow("comment line skipped")
            << QByteArray("[Application]\n;Comport=9\nComport=4\n") << QByteArray("4");
        // The content is null rather than empty, so read() creates no file for this row.
        QTest::newRow("missing file content") << QByteArray() << null;
        QTest::newRow("missing section") << QByteArray("[Ports]\nComport=3\n") << null;
        // "Port" is the tail of "Comport": a name has to match as a whole.
        QTest::newRow("missing key") << QByteArray("[Application]\nPort=3\n") << null;
        // The search ends at the next section header, so the same key further down does not count.
        QTest::newRow("key in a later section")
            << QByteArray("[Application]\nPort=3\n[Other]\nComport=3\n") << null;
        QTest::newRow("key before any section") << QByteArray("Comport=3\n[Application]\n") << null;
        QTest::newRow("line without equals") << QByteArray("[Application]\nComport\n") << null;
        // The length is given because the constructor would otherwise stop at the leading NUL: 3
        // bytes before the header, 14 for the header line and 10 for the key line make 27.
        QTest::newRow("NUL bytes before the section")
            << QByteArray("\0\x01\n[Application]\nComport=5\n", 27) << QByteArray("5");
        QTest::newRow("binary junk") << junk(64 * 1024, 1) << null;
        // The LF in front of the header ends the last line of junk, so that the header starts a
        // line of its own.
        QTest::newRow("binary junk before the section") << junk(64 * 1024, 2) + "\n[Application]\nComport=5\n"
                                                        << QByteArray("5");
        // Without an LF the whole content is a single line, so there is no key line to find.
        QTest::newRow("lone CR line ends do not split lines")
            << QByteArray("[Application]\rComport=3\r") << null;
    }
    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("fumo.ini"));
        // Null content means that no file is made; empty but non-null content would make an empty
        // file.
        if (!content.isNull())
            QVERIFY(writeFile(path, content));
        const QByteArray value = ProfileFile(path).readString("Application", "Comport");
        // The null check has to come before the comparison, which would accept a null value for an
        // empty one.
        QCOMPARE(value.isNull() ? QByteArray("<null>") : value, expected);
    }

    // Whatever sits at the path, reading gives "missing" and returns at once.
    void readOddFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray valid("[Application]\nComport=3\n");

        const QString directory = dir.filePath(QStringLiteral("directory.ini"));
        QVERIFY(QDir().mkdir(directory));
        QVERIFY(ProfileFile(directory).readString("Application", "Comport").isNull());

#ifdef Q_OS_UNIX
        // Opening a FIFO for reading normally blocks until a writer appears. None ever does here,
        // so a reader that simply opened the path would hang the test.
        const QString fifo = dir.filePath(QStringLiteral("fifo.ini"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(ProfileFile(fifo).readString("Application", "Comport").isNull());

        // This device never reaches an end, so reading until the end of the file would not return.
        QVERIFY(ProfileFile(QStringLiteral("/dev/zero")).readString("Application", "Comport").isNull());
#endif

        // The content is exactly kMaxFileSize bytes long: 24 bytes of valid lines, then a last
        // line of x that has no equals sign and is passed over. The limit itself is still
        // accepted.
        const QString atCap = dir.filePath(QStringLiteral("atcap.ini"));
        QVERIFY(writeFile(atCap, valid + QByteArray(ProfileFile::kMaxFileSize - valid.size(), 'x')));
        QCOMPARE(ProfileFile(atCap).readString("Application", "Comport"), QByteArray("3"));

        // One byte more and the whole file is refused. The key stands at the very start, so a
        // reader that merely cut the file off at the limit would find 3 and fail here.
        const QString overCap = dir.filePath(QStringLiteral("overcap.ini"));
        QVERIFY(writeFile(overCap, valid + QByteArray(ProfileFile::kMaxFileSize - valid.size() + 1, 'x')));
        QVERIFY(ProfileFile(overCap).readString("Application", "Comport").isNull());

        const QString huge = dir.filePath(QStringLiteral("huge.ini"));
        QVERIFY(writeFile(huge, valid + junk(10 * 1024 * 1024, 3)));
        QVERIFY(ProfileFile(huge).readString("Application", "Comport").isNull());
    }

#ifdef Q_OS_UNIX
    // Permissions and a second user are POSIX's.
    void readUnreadable()
    {
        SKIP_UNLESS_ROOT("a file its owner may read is read as user nobody");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // QTemporaryDir makes a folder that only its owner may enter. The other user needs the
        // execute bit to reach the file at all.
        QVERIFY(QFile::setPermissions(dir.path(), permissions(0755)));
        const QString path = dir.filePath(QStringLiteral("fumo.ini"));
        QVERIFY(writeFile(path, "[Application]\nComport=3\n"));
        QVERIFY(QFile::setPermissions(path, permissions(0644)));
        // This read must succeed first. It proves that the child reaches the file, so that the
        // "null" after the change to 0600 can only come from the file's own permissions.
        QCOMPARE(asUnprivileged("read", path), QByteArray("value:3"));
        QVERIFY(QFile::setPermissions(path, permissions(0600)));
        QCOMPARE(asUnprivileged("read", path), QByteArray("null"));
    }
#endif

    void write_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: no file yet
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("after");

        // Written by hand on Windows: CR LF, comments, ANSI bytes, a port map, no line end at the end.
        const QByteArray handWritten("; fumo settings, edited by hand\r\n"
                                     "; caf\xe9 \xff\xfe\x01\r\n"
                                     "[Ports]\r\n"
                                     "COM1 = /dev/ttyUSB0\r\n"
                                     "\r\n"
                                     "[ application ]\r\n"
                                     "  comport =  12  \r\n"
                                     "Other=\"x\"\r\n"
                                     "\r\n"
                                     "[Last]\r\n"
                                     "k=v");
        QByteArray replaced = handWritten;
        // Only the two digits change; the two blanks on either side stay.
        replaced.replace("=  12  ", "=  3  ");
        QTest::newRow("value replaced") << handWritten << QByteArray("Application") << QByteArray("Comport")
                                        << QByteArray("3") << replaced;
        QByteArray emptied = handWritten;
        emptied.replace("=  12  ", "=    ");
        QTest::newRow("value emptied")
            << handWritten << QByteArray("Application") << QByteArray("Comport") << QByteArray("") << emptied;
        QByteArray keyAdded = handWritten;
        // The new key goes straight after the last key of its section, before the blank line that
        // sets off the next section, and takes the file's CR LF.
        keyAdded.replace("Other=\"x\"\r\n", "Other=\"x\"\r\nExtra=1\r\n");
        QTest::newRow("key added to its section")
            << handWritten << QByteArray("Application") << QByteArray("Extra") << QByteArray("1") << keyAdded;
        // The old last line first gets the line end it lacks. The new last line is left without
        // one, so the file still ends as it did.
        QTest::newRow("key added to a last line without line end")
            << handWritten << QByteArray("last") << QByteArray("n") << QByteArray("2")
            << handWritten + "\r\nn=2";
        // Unlike an added key, an added section ends with a line end even where the file had none.
        // No blank line is put before it.
        QTest::newRow("section added") << handWritten << QByteArray("New") << QByteArray("k")
                                       << QByteArray("1") << handWritten + "\r\n[New]\r\nk=1\r\n";
        QTest::newRow("section added to an LF file")
            << QByteArray("[Ports]\nCOM1=/dev/ttyUSB0\n") << QByteArray("Application")
            << QByteArray("Comport") << QByteArray("3")
            << QByteArray("[Ports]\nCOM1=/dev/ttyUSB0\n[Application]\nComport=3\n");
        // The file has no line end to copy, so the system's own is used.
        QTest::newRow("key added after a header without line end")
            << QByteArray("[Application]") << QByteArray("Application") << QByteArray("Comport")
            << QByteArray("3") << "[Application]" + newLine + "Comport=3";
        QTest::newRow("quoted value replaced with its quotes")
            << QByteArray("[Application]\nComport = \"5\"\n") << QByteArray("Application")
            << QByteArray("Comport") << QByteArray("3") << QByteArray("[Application]\nComport = 3\n");
        // An empty file and no file at all have to give the same result. They differ only in the
        // null check in write().
        QTest::newRow("empty file") << QByteArray("") << QByteArray("Application") << QByteArray("Comport")
                                    << QByteArray("3") << "[Application]" + newLine + "Comport=3" + newLine;
        QTest::newRow("no file") << QByteArray() << QByteArray("Application") << QByteArray("Comport")
                                 << QByteArray("3") << "[Application]" + newLine + "Comport=3" + newLine;
    }
    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("fumo.ini"));
        if (!before.isNull())
            QVERIFY(writeFile(path, before));
        ProfileFile file(path);
        file.writeString(section, key, value);
        // The whole file is compared, so a changed byte anywhere outside the written value fails
        // the row.
        QCOMPARE(readFile(path), after);
        // Read back through the object that wrote, which must give the new value and not the
        // earlier content.
        QCOMPARE(file.readString(section, key), value);
    }

    // Files that stand in while the file does not exist: the first one there is read, and the first write
    // starts from it; the stand-ins themselves never change.
    void fallbacks_data()
    {
        QTest::addColumn<QByteArray>("own"); // null: no such file
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QByteArray>("read");    // Comport
        QTest::addColumn<QByteArray>("written"); // the file after writing Comport=9
        const QByteArray none;
        const QByteArray newFile = "[Application]" + newLine + "Comport=9" + newLine;
        const QByteArray two("[Application]\nComport=2\n");
        const QByteArray three("; old\r\n[Application]\r\nComport=3\r\n[Ports]\r\nCOM1=COM7\r\n");
        QTest::newRow("own file") << QByteArray("[Application]\nComport=1\n") << two << three
                                  << QByteArray("1") << QByteArray("[Application]\nComport=9\n");
        QTest::newRow("own file without the key") << QByteArray("[Other]\nk=v\n") << two << three << none
                                                  << QByteArray("[Other]\nk=v\n[Application]\nComport=9\n");
        QTest::newRow("first stand-in")
            << none << two << three << QByteArray("2") << QByteArray("[Application]\nComport=9\n");
        QTest::newRow("second stand-in")
            << none << none << three << QByteArray("3")
            << QByteArray("; old\r\n[Application]\r\nComport=9\r\n[Ports]\r\nCOM1=COM7\r\n");
        QTest::newRow("unreadable stand-in")
            << none << two + junk(ProfileFile::kMaxFileSize, 5) << three << none << newFile;
        QTest::newRow("no file at all") << none << none << none << none << newFile;
    }
    void fallbacks()
    {
        QFETCH(QByteArray, own);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, read);
        QFETCH(QByteArray, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder "new" is made below only if the row has an own file. In the other rows the
        // write has to create it.
        const QString path = dir.filePath(QStringLiteral("new/fumo.ini"));
        const QStringList fallbacks{dir.filePath(QStringLiteral("store/fumo.ini")),
                                    dir.filePath(QStringLiteral("old/fumo.ini"))};
        const QByteArray contents[] = {own, first, second};
        // Same order as contents, so that one index names both a file and its content; index 0 is
        // the own file.
        const QStringList paths = QStringList{path} + fallbacks;
        for (int i = 0; i < 3; ++i) {
            if (!contents[i].isNull())
                QVERIFY(QDir().mkpath(QFileInfo(paths[i]).path()) && writeFile(paths[i], contents[i]));
        }

        ProfileFile file(path, fallbacks);
        QCOMPARE(file.readString("Application", "Comport"), read);
        file.writeString("Application", "Comport", "9");
        QCOMPARE(readFile(path), written);
        QCOMPARE(file.readString("Application", "Comport"), QByteArray("9"));
        for (int i = 1; i < 3; ++i)
            QCOMPARE(QFileInfo::exists(paths[i]) ? readFile(paths[i]) : QByteArray(), contents[i]);
    }

    void writeCreatesFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Two folder levels are missing, so creating just the last one would not be enough.
        const QString path = dir.filePath(QStringLiteral("config/sub/fumo.ini"));
        ProfileFile(path).writeString("Application", "Comport", "7");
        QCOMPARE(readFile(path), "[Application]" + newLine + "Comport=7" + newLine);
    }

    // A fumo.ini linked from elsewhere (a dotfiles folder) stays a link; its target keeps its permissions.
#ifdef Q_OS_UNIX
    void writeThroughSymlink()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("dotfiles-fumo.ini"));
        const QString link = dir.filePath(QStringLiteral("fumo.ini"));
        QVERIFY(writeFile(target, "[Application]\nComport=3\n"));
        QVERIFY(QFile::setPermissions(target, permissions(0640)));
        QVERIFY(QFile::link(target, link));
        ProfileFile(link).writeString("Application", "Comport", "5");
        // Replacing the file at the link's own path would leave a plain file here and the old
        // content in the target.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(target), QByteArray("[Application]\nComport=5\n"));
        // QFile::permissions() also reports the rights of the current user in separate bits, which
        // permissions() never sets. Without the mask an owner's 0640 would read as 0x6640 and not
        // match 0x6040.
        const QFileDevice::Permissions userBits =
            QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFile::permissions(target) & ~userBits, permissions(0640));
    }
#endif

    void writeRejectsLineBreakingText_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        // Written as it stands, this value would add a second line, "X=1", to the section.
        QTest::newRow("LF in value") << QByteArray("Application") << QByteArray("Comport")
                                     << QByteArray("3\nX=1");
        QTest::newRow("CR in value") << QByteArray("Application") << QByteArray("Comport")
                                     << QByteArray("3\r");
        // Each of these names would read back as something else: "a=b" with value 3 as key "a"
        // with value "b=3", and ";k" as a comment line that is skipped.
        QTest::newRow("equals in key") << QByteArray("Application") << QByteArray("a=b") << QByteArray("3");
        QTest::newRow("empty key") << QByteArray("Application") << QByteArray("") << QByteArray("3");
        QTest::newRow("bracket in section") << QByteArray("A]pp") << QByteArray("Comport") << QByteArray("3");
        QTest::newRow("comment key") << QByteArray("Application") << QByteArray(";k") << QByteArray("3");
    }
    void writeRejectsLineBreakingText()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("fumo.ini"));
        QVERIFY(writeFile(path, "[Application]\nComport=1\n"));
        ProfileFile file(path);
        // Text that cannot be stored is a mistake of the caller, so it throws
        // std::invalid_argument and not the PlatformError of a failed write. The check below shows
        // that the refusal comes before the file is touched.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, file.writeString(section, key, value));
        QCOMPARE(readFile(path), QByteArray("[Application]\nComport=1\n"));
    }

    // Failures root meets too: nothing can be written at the path, or the old file cannot be kept whole.
    void writeFailsAsRoot()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString directory = dir.filePath(QStringLiteral("fumo.ini"));
        QVERIFY(QDir().mkdir(directory));
        QCOMPARE(writeError(directory),
                 QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(directory));
        // The folder must survive as well: a failed write may not remove or replace what stands at
        // the path.
        QVERIFY(QFileInfo(directory).isDir());

        const QString big = dir.filePath(QStringLiteral("big.ini"));
        // The valid lines come first, so a write that worked from only the first part of the file
        // could change the value and lose the rest. It has to refuse, leaving every byte in place.
        const QByteArray bigContent = "[Application]\nComport=3\n" + junk(ProfileFile::kMaxFileSize, 4);
        QVERIFY(writeFile(big, bigContent));
        QCOMPARE(writeError(big), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(big));
        QCOMPARE(readFile(big), bigContent);

#ifdef Q_OS_UNIX
        // The kernel allows no new folders in /proc, even to root, so creating the missing folder
        // fails.
        const QString noFolder = QStringLiteral("/proc/fumo/fumo.ini");
        QCOMPARE(writeError(noFolder), QStringLiteral("Unable to write to ") + noFolder);
#endif
    }

#ifdef Q_OS_UNIX
    void writeFailsUnprivileged_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        // The file itself is writable, yet the write has to fail, because nothing new can be
        // created in its folder.
        QTest::newRow("read-only folder") << 0555 << 0666;
        // The folder would let anyone replace the file, but the file's own read-only mode must
        // still be respected.
        QTest::newRow("read-only file") << 0777 << 0444;
        // Writing is allowed but reading is not, so the old content cannot be carried over and the
        // write must not go ahead without it.
        QTest::newRow("unreadable file") << 0777 << 0222;
    }
    void writeFailsUnprivileged()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(dir.path(), permissions(0755)));
        const QString folder = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/fumo.ini");
        const QByteArray content("; kept\r\n[Application]\r\nComport=3\r\n");
        QVERIFY(writeFile(path, content));
        // Put right whatever happens, so that the temporary folder can be removed by anyone.
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, permissions(0755));
            QFile::setPermissions(path, permissions(0644));
        });
        QVERIFY(QFile::setPermissions(path, permissions(fileMode)));
        QVERIFY(QFile::setPermissions(folder, permissions(folderMode)));

        QCOMPARE(asUnprivileged("write", path), "error:Unable to write to " + path.toUtf8());
        QVERIFY(QFile::setPermissions(path, permissions(0644))); // readable again, also when not root
        QCOMPARE(readFile(path), content);
        // The file must be the only entry left, so a temporary file from the failed attempt shows
        // up here, even one with a hidden name.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("fumo.ini")});
    }

    // The same set-up with write permission: the child really is able to write when allowed.
    void writeSucceedsUnprivileged()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder is open to all as well as the file, since the "read-only folder" row above
        // shows that a writable file alone is not enough.
        QVERIFY(QFile::setPermissions(dir.path(), permissions(0777)));
        const QString path = dir.filePath(QStringLiteral("fumo.ini"));
        QVERIFY(writeFile(path, "[Application]\r\nComport=3\r\n"));
        QVERIFY(QFile::setPermissions(path, permissions(0666)));
        QCOMPARE(asUnprivileged("write", path), QByteArray("ok"));
        // The value 4 is the one runChild() writes. The CR LF line ends stay as they were.
        QCOMPARE(readFile(path), QByteArray("[Application]\r\nComport=4\r\n"));
    }
#endif
};

int main(int argc, char *argv[])
{
    // The 2 matches the two values that runChild() takes, operation and path. It has to change
    // together with the argument list in asUnprivileged().
    return runTestsOrHelper<QCoreApplication, TestProfileFile>(argc, argv, {kChildArgument, 2, runChild});
}

#include "tst_profilefile.moc"
