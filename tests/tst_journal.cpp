// The journal of received bytes: what it keeps on the disk, how it ends, what an earlier one gives back
// (only its whole writes, never a file that is not a journal, never one a running fumo holds), and that a
// journal that cannot be written stops once, quietly.
#include "Journal.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The one journal in folder, empty when there is none or more than one.
QString journalIn(const QString &folder)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.journal")}, QDir::Files);
    return names.size() == 1 ? QDir(folder).filePath(names.first()) : QString();
}

// A journal an earlier fumo left: the blocks appended, a save after the first `saved` of them, and the
// journal kept as a crash keeps it. Returns its path, empty when it made none (and a path that does not
// exist when the copy fails, so that the test fails on it).
QString leaveJournal(const QString &folder, const QList<QByteArray> &blocks, qsizetype saved = -1)
{
    QTemporaryDir running;
    Journal journal;
    journal.start(running.path(), QStringLiteral("COM1"));
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i == saved)
            journal.markSaved();
        journal.append(blocks[i].constData(), blocks[i].size());
    }
    if (saved == blocks.size())
        journal.markSaved();
    if (journal.path().isEmpty())
        return {};
    // The file as a crash leaves it: copied while the journal still holds it. A journal this process
    // holds in the folder may have been named in the same millisecond: the copy never takes its place.
    QString path = QDir(folder).filePath(QFileInfo(journal.path()).fileName());
    while (QFileInfo::exists(path))
        path.insert(path.lastIndexOf(QLatin1String(".journal")), QLatin1Char('0'));
    return writeFile(path, readFile(journal.path())) ? path : QStringLiteral("<%1 not written>").arg(path);
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void keepsBlocksAsReceived_data();
    void keepsBlocksAsReceived();
    void endsByWhatWasSaved_data();
    void endsByWhatWasSaved();
    void readsTheRecordFormat();
    void givesBackWholeWritesOnly_data();
    void givesBackWholeWritesOnly();
    void leavesOtherFilesAlone();
    void neverTakesAHeldJournal();
    void severalJournalsOldestFirst();
    void replacedByRestoredBytes();
    void syncsOnlyAfterWrites();
    void failsOnceAndGoesOn_data();
    void failsOnceAndGoesOn();
};

void TestJournal::keepsBlocksAsReceived_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<qsizetype>("savedAfter"); // blocks appended before the save, -1 for none
    QTest::newRow("one record") << QList<QByteArray>{"\x02"
                                                     "1,2\x04\r\n"}
                                << qsizetype(-1);
    QTest::newRow("a record in pieces, saved half-way")
        << QList<QByteArray>{"ab", "c\n", "d"} << qsizetype(2);
    QTest::newRow("every byte value, NUL included") << QList<QByteArray>{[] {
        QByteArray all;
        for (int value = 0; value < 256; ++value)
            all += char(value);
        return all;
    }()} << qsizetype(-1);
    QTest::newRow("a driver's full block") << QList<QByteArray>{QByteArray(2048, 'x'), "\n"} << qsizetype(1);
}

void TestJournal::keepsBlocksAsReceived()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(qsizetype, savedAfter);
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("state/fumo"));
    Journal journal;
    QSignalSpy failures(&journal, &Journal::failed);
    journal.start(folder, QStringLiteral("COM3"));
    QVERIFY(journal.isActive());
    // Nothing is made before the first block.
    QVERIFY(journal.path().isEmpty());
    QVERIFY(!QFileInfo::exists(folder));

    QByteArray all;
    qsizetype savedBytes = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        journal.append(blocks[i].constData(), blocks[i].size());
        journal.append(blocks[i].constData(), -qsizetype(i)); // an empty block is not kept
        all += blocks[i];
        if (i + 1 == savedAfter) {
            journal.markSaved();
            savedBytes = all.size();
        }
    }
    QVERIFY2(journal.isActive(), qPrintable(failures.value(0).value(0).toString()));
    QCOMPARE(journalIn(folder), journal.path());
    QVERIFY(QFileInfo(journal.path())
                .fileName()
                .endsWith(QStringLiteral("-%1.journal").arg(QCoreApplication::applicationPid())));
#ifndef Q_OS_WIN
    // The records may be confidential: the folders made and the journal are the user's alone.
    const auto mode = [](const QString &path) {
        struct stat status = {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0xFFFFu;
    };
    QCOMPARE(mode(folder), 0700u);
    QCOMPARE(mode(home.filePath(QStringLiteral("state"))), 0700u);
    QCOMPARE(mode(journal.path()), 0600u);
#endif
    const QByteArray file = readFile(journal.path());
    QVERIFY2(file.startsWith("fumo journal 1\nstarted "), file.left(60).constData());
    QVERIFY(file.contains("\nport COM3\n\n"));
    // Any viewer shows each block's bytes as they came.
    for (const QByteArray &block : blocks)
        QVERIFY(file.contains(block));
    const JournalContent content = readJournal(file);
    QVERIFY(content.isJournal);
    QCOMPARE(content.bytes, all);
    QCOMPARE(content.savedBytes, savedBytes);
    QCOMPARE(journal.bytes(), all);
    QCOMPARE(failures.size(), 0);
}

void TestJournal::endsByWhatWasSaved_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<qsizetype>("savedAfter");
    QTest::addColumn<qsizetype>("lines");        // -1: nothing is left to give back
    QTest::addColumn<qsizetype>("unsavedLines"); // of those lines
    QTest::newRow("nothing received")
        << QList<QByteArray>{} << qsizetype(-1) << qsizetype(-1) << qsizetype(-1);
    // Two records: the empty line after the last line end is no line that comes back.
    QTest::newRow("never saved") << QList<QByteArray>{"r1\r\n", "r2\r\n"} << qsizetype(-1) << qsizetype(2)
                                 << qsizetype(2);
    QTest::newRow("never saved, ending mid-line")
        << QList<QByteArray>{"r1\r\n", "r2"} << qsizetype(-1) << qsizetype(2) << qsizetype(2);
    QTest::newRow("saved after the last block")
        << QList<QByteArray>{"r1\r\n", "r2"} << qsizetype(2) << qsizetype(-1) << qsizetype(-1);
    // At the save the transcript read "r1", "": the empty line grew into "r2".
    QTest::newRow("more arrived after the save")
        << QList<QByteArray>{"r1\r\n", "r2\r\n"} << qsizetype(1) << qsizetype(2) << qsizetype(1);
    // The line open at the save was saved as "pa"; it has grown since.
    QTest::newRow("the saved current line grew")
        << QList<QByteArray>{"r1\r\npa", "rt\r\nr3\r\n"} << qsizetype(1) << qsizetype(3) << qsizetype(2);
    // STX throws away the saved part of the current line: that line changed, the one before did not.
    QTest::newRow("the saved current line restarted")
        << QList<QByteArray>{"r1\r\npart", "\x02new"} << qsizetype(1) << qsizetype(2) << qsizetype(1);
}

// A normal end removes a journal that holds nothing unsaved and keeps any other; a journal that a
// crash left is offered by the same rule: every line it holds comes back, and it tells how many of them
// were never saved.
void TestJournal::endsByWhatWasSaved()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(qsizetype, savedAfter);
    QFETCH(qsizetype, lines);
    QFETCH(qsizetype, unsavedLines);
    QTemporaryDir folder;
    {
        Journal journal;
        journal.start(folder.path(), QStringLiteral("COM1"));
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            journal.append(blocks[i].constData(), blocks[i].size());
            if (i + 1 == savedAfter)
                journal.markSaved();
        }
    }
    QCOMPARE(journalIn(folder.path()).isEmpty(), lines < 0);
    if (lines >= 0) {
        // Kept whole.
        QCOMPARE(readJournal(readFile(journalIn(folder.path()))).bytes, blocks.join());
    }

    QTemporaryDir crashed;
    const QString left = leaveJournal(crashed.path(), blocks, savedAfter);
    EarlierJournals earlier(crashed.path());
    QCOMPARE(earlier.isEmpty(), lines < 0);
    // One with nothing to give back is removed at once.
    QCOMPARE(QFile::exists(left), lines >= 0);
    if (lines >= 0) {
        QCOMPARE(earlier.lineCount(), lines);
        QCOMPARE(earlier.unsavedLineCount(), unsavedLines);
        QCOMPARE(earlier.bytes(), blocks.join() + (blocks.join().endsWith('\n') ? "" : "\n"));
        QVERIFY(earlier.ended().isValid());
    }
}

// Records checked by CRC-32 as in zip (over type, length and bytes), the checks worked out by another
// implementation of it: a journal any fumo left reads the same.
void TestJournal::readsTheRecordFormat()
{
    static const char kRecords[] = "\x44\x13\x00\x00\x00"
                                   "123456789abcdefghij"
                                   "\x31\x7c\xef\x0d"
                                   "\x53\x00\x00\x00\x00"
                                   "\x06\x42\x91\xb9"
                                   "\x44\x03\x00\x00\x00"
                                   "xyz"
                                   "\x96\x6a\xd2\xed";
    const QByteArray file = "fumo journal 1\nstarted 2026-01-02T03:04:05.006Z\nport COM1\n\n" +
                            QByteArray(kRecords, sizeof kRecords - 1);
    const JournalContent content = readJournal(file);
    QVERIFY(content.isJournal);
    QCOMPARE(content.bytes, "123456789abcdefghijxyz");
    QCOMPARE(content.savedBytes, 19);
}

void TestJournal::givesBackWholeWritesOnly_data()
{
    QTest::addColumn<QByteArray>("damage"); // what to do to the last record
    QTest::addColumn<int>("cut");           // bytes cut from the file's end before that
    QTest::newRow("cut in the last record's check") << QByteArray() << 2;
    QTest::newRow("cut in its bytes") << QByteArray() << 9;
    QTest::newRow("cut in its length") << QByteArray() << 4 + 20 + 3;
    QTest::newRow("zeros after a partial write") << QByteArray(4096, '\0') << 7;
    QTest::newRow("garbage after a partial write") << QByteArray("\x8f\x01garbage\xff\xfe", 11) << 12;
    QTest::newRow("a flipped bit in it") << QByteArray("flip") << 0;
}

// A power cut in the middle of a write leaves a torn last record, perhaps with whatever the disk held
// after it: everything up to the last whole write comes back.
void TestJournal::givesBackWholeWritesOnly()
{
    QFETCH(QByteArray, damage);
    QFETCH(int, cut);
    QTemporaryDir folder;
    const QByteArray whole = "first record\r\nsecond ";
    const QByteArray torn = "part of a last block";
    const QString path = leaveJournal(folder.path(), {"first record\r\n", "second ", torn});
    QByteArray file = readFile(path);
    if (damage == "flip")
        file[file.size() - 10] = char(file[file.size() - 10] ^ 0x10);
    else
        file = file.chopped(cut) + damage;
    QVERIFY(writeFile(path, file));

    QCOMPARE(readJournal(file).bytes, whole);
    EarlierJournals earlier(folder.path());
    QCOMPARE(earlier.bytes(), whole + '\n');
    QCOMPARE(earlier.lineCount(), 2);
    QCOMPARE(earlier.unsavedLineCount(), 2);
}

void TestJournal::leavesOtherFilesAlone()
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QList<std::pair<QString, QByteArray>> others = {
        {QStringLiteral("notes.txt"), "not a journal\n"},
        {QStringLiteral("fumo-other.journal"), "something else entirely"},
        {QStringLiteral("fumo-empty.journal"), ""},
        {QStringLiteral("fumo-old.journal.bak"), "fumo journal 1\n\n"},
    };
    for (const auto &[name, content] : others)
        QVERIFY(writeFile(dir.filePath(name), content));
    QVERIFY(dir.mkdir(QStringLiteral("fumo-folder.journal")));
#ifndef Q_OS_WIN
    // A pipe would block a reader; a link may point anywhere.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fumo-pipe.journal"))).constData(), 0600),
             0);
    QTemporaryDir elsewhere;
    const QString target = leaveJournal(elsewhere.path(), {"linked\n"});
    QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("fumo-link.journal"))));
#endif
    // A journal cut off within its header holds nothing to give back.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("fumo-20240101T000000.000Z-1.journal")),
                      "fumo journal 1\nstar"));

    const QStringList before = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    {
        EarlierJournals earlier(folder.path());
        QVERIFY(earlier.isEmpty());
    }
    QStringList after = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY(!after.contains(QStringLiteral("fumo-20240101T000000.000Z-1.journal")));
    after << QStringLiteral("fumo-20240101T000000.000Z-1.journal");
    after.sort();
    QCOMPARE(after, before);
    for (const auto &[name, content] : others)
        QCOMPARE(readFile(dir.filePath(name)), content);
#ifndef Q_OS_WIN
    QVERIFY(QFile::exists(target));
#endif
}

// A running fumo holds its journal: no other fumo offers or removes it, its own process included. Once
// the holder is gone, however it ended, the journal is free.
void TestJournal::neverTakesAHeldJournal()
{
    QTemporaryDir folder;
    auto journal = std::make_unique<Journal>();
    journal->start(folder.path(), QStringLiteral("COM1"));
    journal->append("held\n", 5);
    const QByteArray file = readFile(journal->path());
    QVERIFY(EarlierJournals(folder.path()).isEmpty());
    QCOMPARE(readFile(journal->path()), file);
#ifndef Q_OS_WIN
    // Another process holds a copy the way fumo holds its own, and is killed as a crash kills it.
    const QString copy = leaveJournal(folder.path(), {"held elsewhere\n"});
    QProcess holder;
    // flock alone holds the file (-o), and the shell it starts shares its process group.
    holder.setChildProcessModifier([] { ::setpgid(0, 0); });
    holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), copy, QStringLiteral("-c"),
                                           QStringLiteral("echo locked; exec sleep 60")});
    QVERIFY2(holder.waitForReadyRead(10000),
             qPrintable(holder.errorString() + holder.readAllStandardError()));
    QVERIFY(EarlierJournals(folder.path()).isEmpty());
    QVERIFY(QFile::exists(copy));
    ::kill(-pid_t(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(10000));
    {
        EarlierJournals earlier(folder.path());
        QCOMPARE(earlier.bytes(), QByteArray("held elsewhere\n"));
    }
#endif
    const QString own = journal->path();
    journal.reset(); // ends unsaved: kept
    EarlierJournals earlier(folder.path());
    QVERIFY(!earlier.isEmpty());
    QVERIFY(earlier.bytes().contains("held\n"));
    // While one start-up holds them, a second one finds nothing.
    QVERIFY(EarlierJournals(folder.path()).isEmpty());
    earlier.remove();
    QVERIFY(!QFile::exists(own));
}

void TestJournal::severalJournalsOldestFirst()
{
    QTemporaryDir folder;
    const QString first = leaveJournal(folder.path(), {"first\r\n", "mid-li"});
    const QString second = leaveJournal(folder.path(), {"\x02second\r\n"});
    QVERIFY(QFileInfo(first).fileName() < QFileInfo(second).fileName());
    EarlierJournals earlier(folder.path());
    // The unfinished line of the first stays a line of its own.
    QCOMPARE(earlier.bytes(), QByteArray("first\r\nmid-li\n\x02second\r\n"));
    QCOMPARE(earlier.lineCount(), 2 + 1);
    QCOMPARE(earlier.unsavedLineCount(), 2 + 1);
    earlier.remove();
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());

    // The last one too ends its unfinished line: whatever arrives next leaves it as it stood.
    leaveJournal(folder.path(), {"only one, unfinished"});
    QCOMPARE(EarlierJournals(folder.path()).bytes(), QByteArray("only one, unfinished\n"));
}

// Restored lines become this fumo's own: a new journal holds them and what arrived meanwhile, and the
// old file goes only once the new one is on the disk.
void TestJournal::replacedByRestoredBytes()
{
    QTemporaryDir folder;
    Journal journal;
    journal.start(folder.path(), QStringLiteral("COM2"));
    journal.append("meanwhile\n", 10);
    const QString before = journal.path();
    // Days of records: more than one write may hold.
    QByteArray restored;
    for (int i = 0; restored.size() < 3 * 1024 * 1024; ++i)
        restored += "\x02" + QByteArray::number(i) + ",12.5\x04\r\n";
    QVERIFY(journal.replaceWith(restored + journal.bytes()));
    QVERIFY(journal.isActive());
    QVERIFY(journal.path() != before);
    QVERIFY(!QFile::exists(before));
    QCOMPARE(journalIn(folder.path()), journal.path());
    QCOMPARE(readJournal(readFile(journal.path())).bytes, restored + "meanwhile\n");
    journal.append("more", 4);
    QCOMPARE(journal.bytes(), restored + "meanwhile\nmore");
}

// Syncing is armed by a write and ends with the sync: while nothing arrives, nothing runs.
void TestJournal::syncsOnlyAfterWrites()
{
    QTemporaryDir folder;
    Journal journal;
    journal.start(folder.path(), QStringLiteral("COM1"));
    auto *timer = journal.findChild<QTimer *>();
    QVERIFY(timer);
    QVERIFY(!timer->isActive());
    journal.append("a", 1);
    QVERIFY(timer->isActive());
    QTRY_VERIFY(!timer->isActive());
    journal.append("b", 1);
    journal.append("c", 1);
    QVERIFY(timer->isActive());
    QTRY_VERIFY(!timer->isActive());
    journal.markSaved();
    QTRY_VERIFY(!timer->isActive());
    journal.markSaved(); // nothing new: nothing to write
    QVERIFY(!timer->isActive());
    QVERIFY(journal.sync());
    QVERIFY(!timer->isActive());
}

void TestJournal::failsOnceAndGoesOn_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("the folder cannot be made") << true;
#ifndef Q_OS_WIN
    QTest::newRow("the disk fills up") << false;
#endif
}

void TestJournal::failsOnceAndGoesOn()
{
    QFETCH(bool, atStart);
    QTemporaryDir home;
    QString folder = home.filePath(QStringLiteral("fumo"));
    if (atStart) {
        // A file stands where the folder belongs.
        QVERIFY(writeFile(folder, "in the way"));
        folder += QStringLiteral("/inside");
    }
    Journal journal;
    QSignalSpy failures(&journal, &Journal::failed);
    journal.start(folder, QStringLiteral("COM1"));
    QVERIFY(journal.isActive());
#ifndef Q_OS_WIN
    // Writes beyond the limit fail for want of space, as on a full disk.
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = 200; // the header and a few of the blocks

    if (!atStart)
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
#endif
    for (int i = 0; i < 20; ++i)
        journal.append("0123456789", 10);
#ifndef Q_OS_WIN
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
#endif
    QCOMPARE(failures.size(), 1);
    QVERIFY(!failures.first().first().toString().isEmpty());
    QVERIFY(!journal.isActive());
    QVERIFY(!journal.sync());
    journal.markSaved();
    QCOMPARE(failures.size(), 1);
    if (!atStart) {
        // What was written whole stays readable.
        const QByteArray kept = readJournal(readFile(journal.path())).bytes;
        QVERIFY(!kept.isEmpty());
        QCOMPARE(kept, QByteArray("0123456789").repeated(kept.size() / 10));
    }
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
