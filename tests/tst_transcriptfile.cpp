// Saving the transcript: the bytes of the file, replacing a file, failures that must keep an older file.
#include "PlatformError.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Transcript.h"
#include "TranscriptFile.h"
#ifdef Q_OS_UNIX
#include "Unprivileged.h"
#endif

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Run by the test in a child process: "--save PATH BYTES" saves a transcript of about BYTES bytes to
// PATH, prints the error text if any and exits with 0 when saved, 1 on PlatformError.
constexpr char kSaveArgument[] = "--save";

Transcript transcriptOf(QByteArrayView bytes)
{
    Transcript transcript;
    transcript.append(bytes.data(), bytes.size());
    return transcript;
}

QByteArray numberedLines(qsizetype bytes)
{
    QByteArray data;
    for (int i = 0; data.size() < bytes; ++i)
        data += "record " + QByteArray::number(i) + ",12.5,mg/l\n";
    return data;
}

int saveInChild(const QStringList &values)
{
    // Past a file size limit the write must fail with EFBIG instead of the process being killed.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const Transcript transcript = transcriptOf(numberedLines(values.at(1).toLongLong()));
    try {
        saveTranscript(transcript, values.at(0));
    } catch (const PlatformError &error) {
        fputs(error.message().toLocal8Bit().constData(), stdout);
        return 1;
    }
    return 0;
}

// The system's text for an error code, as Qt puts it in its messages.
#ifdef Q_OS_WIN
const DWORD kNoSuchFolder = ERROR_PATH_NOT_FOUND;

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = QString::fromWCharArray(text, int(size)).trimmed();
    LocalFree(text);
    return message;
}
#else
const int kNoSuchFolder = ENOENT;

QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}
#endif

const QString kFullDevice = "full";

enum class RunAs { Root, Nobody, FileSizeLimit };
enum class Folder { Open, Locked, Vanished };
} // namespace

class TestTranscriptFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void savesBytesAsReceived_data();
    void savesBytesAsReceived();
    void savesLargeTranscriptInBlocks();
    void replacesOlderFile();
    void failureKeepsOlderFile_data();
    void failureKeepsOlderFile();

private:
    // Saves in this process or, for the cases that need it, in a child; returns the error text, empty
    // when the save succeeded.
    QString save(RunAs runAs, const QString &path, qsizetype bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTranscriptFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The unprivileged child must be able to work in it.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                     QFileDevice::WriteOther | QFileDevice::ExeOther));
}

void TestTranscriptFile::savesBytesAsReceived_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("saved");

    QByteArray plainBytes; // every byte value the line rules leave as it is
    for (int b = 0; b < 256; ++b) {
        if (b != 0x02 && b != 0x04 && b != 0x0A && b != 0x14)
            plainBytes += char(b);
    }

    QTest::newRow("empty transcript") << QByteArray() << QByteArray();
    QTest::newRow("one record of three characters") << QByteArray("abc\n") << QByteArray("abc\r\n\r\n");
    QTest::newRow("record ending in CR LF") << QByteArray("abc\r\n") << QByteArray("abc\r\r\n\r\n");
    QTest::newRow("current line not ended") << QByteArray("a\nb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("empty lines") << QByteArray("\n\n") << QByteArray("\r\n\r\n\r\n");
    QTest::newRow("NUL and high bytes")
        << QByteArray("\0\xff\x80;\n", 5) << QByteArray("\0\xff\x80;\r\n\r\n", 8);
    QTest::newRow("every other byte value") << plainBytes << plainBytes + "\r\n";
}

void TestTranscriptFile::savesBytesAsReceived()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, saved);
    const QString path = m_dir->filePath("out.csv");
    saveTranscript(transcriptOf(received), path);
    QCOMPARE(readFile(path), saved);
}

// Lines longer than a write block and many short lines around them, so that block boundaries fall
// everywhere: the file must still be the lines in order, each with its CR LF.
void TestTranscriptFile::savesLargeTranscriptInBlocks()
{
    QByteArray received;
    QByteArray expected;
    const QByteArray longLine(3 * 1024 * 1024 + 17, 'x');
    for (int i = 0; i < 3; ++i) {
        const QByteArray shortLines = numberedLines(1500 * 1024 + i * 333);
        received += shortLines + longLine + "\n";
        expected += QByteArray(shortLines).replace("\n", "\r\n") + longLine + "\r\n";
    }
    expected += "\r\n";
    const QString path = m_dir->filePath("large.csv");
    saveTranscript(transcriptOf(received), path);
    const QByteArray file = readFile(path);
    QCOMPARE(file.size(), expected.size());
    QVERIFY(file == expected);
}

void TestTranscriptFile::replacesOlderFile()
{
    const QString path = m_dir->filePath("old.csv");
    QVERIFY(writeFile(path, QByteArray(10000, 'o')));
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(path, permissions));

    saveTranscript(transcriptOf("new\n"), path);

    QCOMPARE(readFile(path), QByteArray("new\r\n\r\n"));
#ifdef Q_OS_UNIX
    const auto ownerGroupOther = QFileDevice::Permissions(0x7077);
    QCOMPARE(QFile::permissions(path) & ownerGroupOther, permissions);
#endif
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"old.csv"});
}

void TestTranscriptFile::failureKeepsOlderFile_data()
{
    QTest::addColumn<RunAs>("runAs");
    QTest::addColumn<QString>("target");        // in a fresh folder
    QTest::addColumn<Folder>("folder");         // what becomes of that folder before saving
    QTest::addColumn<QByteArray>("olderFile");  // at the target before saving, unless empty
    QTest::addColumn<bool>("olderWritable");    // by anyone
    QTest::addColumn<QString>("expectedError"); // %1: the absolute target path

    const QByteArray older = "older file\r\n";
    QTest::newRow("vanished folder") << RunAs::Root << "new.csv" << Folder::Vanished << QByteArray() << false
                                     << "Cannot create file \"%1\". " + systemMessage(kNoSuchFolder);
#ifdef Q_OS_UNIX
    // Permissions, file size limits and device nodes are POSIX's.
    QTest::newRow("unwritable folder, new file")
        << RunAs::Nobody << "new.csv" << Folder::Locked << QByteArray() << false
        << "Cannot create file \"%1\". Permission denied";
    // The file itself could be written, but not replaced safely in a folder that takes no new file.
    QTest::newRow("unwritable folder, writable older file")
        << RunAs::Nobody << "old.csv" << Folder::Locked << older << true
        << "Cannot create file \"%1\". Permission denied";
    QTest::newRow("read-only older file") << RunAs::Nobody << "old.csv" << Folder::Open << older << false
                                          << "Cannot create file \"%1\". Permission denied";
    QTest::newRow("write past the file size limit")
        << RunAs::FileSizeLimit << "old.csv" << Folder::Open << older << true
        << "Cannot write file \"%1\". " + systemMessage(EFBIG);
    QTest::newRow("device that is full") << RunAs::Root << kFullDevice << Folder::Open << QByteArray()
                                         << false << "Cannot write file \"%1\". No space left on device";
#endif
}

void TestTranscriptFile::failureKeepsOlderFile()
{
    QFETCH(RunAs, runAs);
    QFETCH(QString, target);
    QFETCH(Folder, folder);
    QFETCH(QByteArray, olderFile);
    QFETCH(bool, olderWritable);
    QFETCH(QString, expectedError);

    const QDir dir(m_dir->filePath("folder"));
    QVERIFY(QDir().mkpath(dir.path()));
    const QString path = dir.filePath(target);
    const auto readable = QFileDevice::ReadOwner | QFileDevice::ReadOther;
    const auto writable = QFileDevice::WriteOwner | QFileDevice::WriteOther;
    const auto enterable = QFileDevice::ExeOwner | QFileDevice::ExeOther;
    // A node of the same device as /dev/full: should the device ever be replaced by a file, the test
    // must not do that to the system's own node.
#ifdef Q_OS_UNIX
    if (target == kFullDevice) {
        SKIP_UNLESS_ROOT("it makes a device node");
        QCOMPARE(QProcess::execute("mknod", {path, "c", "1", "7"}), 0);
    }
#endif
    if (!olderFile.isEmpty()) {
        QVERIFY(writeFile(path, olderFile));
        QVERIFY(QFile::setPermissions(path, olderWritable ? readable | writable : readable));
    }
    // Open again whatever happens, so that the temporary folder can be removed by anyone.
    const auto reopen = qScopeGuard([&dir] {
        QFile::setPermissions(dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    QVERIFY(QFile::setPermissions(dir.path(), folder == Folder::Locked ? readable | enterable
                                                                       : readable | writable | enterable));
    if (folder == Folder::Vanished)
        QVERIFY(QDir(dir.path()).removeRecursively());

    const QString error = save(runAs, path, 3 * 1024 * 1024);

    QCOMPARE(error, expectedError.arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    if (!olderFile.isEmpty())
        QCOMPARE(readFile(path), olderFile);
    if (folder != Folder::Vanished) {
        // No temporary file is left behind, and nothing new appears.
        const QStringList expectedFiles =
            olderFile.isEmpty() && target != kFullDevice ? QStringList() : QStringList{target};
        QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden | QDir::System), expectedFiles);
    }
    if (target == kFullDevice) {
        const QFileInfo device(path);
        QVERIFY2(device.exists() && !device.isFile(), "the device must not be replaced by a file");
    }
}

QString TestTranscriptFile::save(RunAs runAs, const QString &path, qsizetype bytes)
{
    if (runAs == RunAs::Root) {
        try {
            saveTranscript(transcriptOf(numberedLines(bytes)), path);
        } catch (const PlatformError &error) {
            return error.message();
        }
        return {};
    }

#ifdef Q_OS_UNIX
    const QStringList save{programForEveryone(), kSaveArgument, path, QString::number(bytes)};
    const QStringList command =
        runAs == RunAs::Nobody ? unprivileged(save) : QStringList{"prlimit", "--fsize=1048576"} + save;

    QProcess child;
    startCommand(child, command);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() > 1) {
        qWarning("child failed: %s", child.readAllStandardError().constData());
        return "(the saving child process failed)";
    }
    return QString::fromLocal8Bit(child.readAllStandardOutput());
#else
    return QStringLiteral("(no unprivileged user or file size limit here)");
#endif
}

int main(int argc, char **argv)
{
    return runTestsOrHelper<QCoreApplication, TestTranscriptFile>(argc, argv,
                                                                  {kSaveArgument, 2, saveInChild});
}

#include "tst_transcriptfile.moc"
