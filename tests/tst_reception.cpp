// What fumo received in one run, as the transcript and as the journal: every block goes to both as it
// came, and a restore puts what an earlier run left before what this run received, in both alike.
#include "Reception.h"
#include "ReferenceLines.h"
#include "TestFiles.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// The journal files in a folder.
QStringList journalsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("fumo-*.journal")}, QDir::Files);
}

void receive(Reception &reception, const QList<QByteArray> &blocks)
{
    for (const QByteArray &block : blocks)
        reception.receive(block.constData(), block.size());
}
} // namespace

class TestReception : public QObject
{
    Q_OBJECT

private slots:
    // Each test has a journal folder of its own.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }
    void everyBlockGoesToBoth();
    void restorePutsTheEarlierLinesFirst_data();
    void restorePutsTheEarlierLinesFirst();
    void restoreWithoutAJournalFollowsTheTranscript();
    void endsByWhatWasSaved_data();
    void endsByWhatWasSaved();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestReception::everyBlockGoesToBoth()
{
    Reception reception;
    reception.start(m_folder->path(), QStringLiteral("COM1"));
    QSignalSpy received(&reception, &Reception::received);
    const QList<QByteArray> blocks{"\x02"
                                   "1,a",
                                   "b\x04\r\n\x02", "2,c\x14", "d\r\n"};
    receive(reception, blocks);

    QCOMPARE(received.size(), blocks.size());
    QCOMPARE(linesOf(reception.transcript()), referenceLines(blocks));
    QCOMPARE(reception.journal().bytes(), blocks.join());
}

void TestReception::restorePutsTheEarlierLinesFirst_data()
{
    QTest::addColumn<QList<QByteArray>>("before"); // received while the question was open
    QTest::addColumn<QList<QByteArray>>("after");  // received once it was answered
    QTest::newRow("nothing received yet") << QList<QByteArray>{} << QList<QByteArray>{"next\r\n"};
    QTest::newRow("whole lines meanwhile")
        << QList<QByteArray>{"during\r\n"} << QList<QByteArray>{"next\r\n"};
    // The line that was open goes on after the restore, whatever an STX in the earlier bytes did.
    QTest::newRow("an open line meanwhile")
        << QList<QByteArray>{"dur", "ing"} << QList<QByteArray>{" and on\r\n", "\x02next\r\n"};
}

// The earlier transcript comes first, then what arrived while the user was asked, then what comes after:
// the transcript and the journal hold the same, and the journal on the disk holds it as one run's bytes.
void TestReception::restorePutsTheEarlierLinesFirst()
{
    QFETCH(QList<QByteArray>, before);
    QFETCH(QList<QByteArray>, after);
    // An earlier transcript, ended (as EarlierJournals ends a last line that was open), with an STX.
    const QByteArray earlier = "\x02"
                               "1,earlier\x04\r\n\x02"
                               "2,cut short\n";

    Reception reception;
    reception.start(m_folder->path(), QStringLiteral("COM1"));
    receive(reception, before);
    QSignalSpy restored(&reception, &Reception::restored);
    QVERIFY(reception.restore(earlier));
    QCOMPARE(restored.size(), 1);
    receive(reception, after);

    const QByteArray all = earlier + before.join() + after.join();
    QCOMPARE(linesOf(reception.transcript()), referenceLines(all));
    QCOMPARE(reception.journal().bytes(), all);
    // One journal of this run, with everything in it: the one from before the restore is gone.
    QCOMPARE(journalsIn(m_folder->path()), QStringList{QFileInfo(reception.journal().path()).fileName()});
    QCOMPARE(readJournal(readFile(reception.journal().path())).bytes, all);
}

// A run whose journal could not be made keeps the earlier lines in the transcript alone, after what it
// holds: its lines are not bytes that could be put after the earlier ones again.
void TestReception::restoreWithoutAJournalFollowsTheTranscript()
{
    const QString notAFolder = m_folder->filePath(QStringLiteral("file"));
    QVERIFY(writeFile(notAFolder, "a file where the journal's folder should be"));
    Reception reception;
    QSignalSpy failed(&reception, &Reception::journalFailed);
    reception.start(notAFolder, QStringLiteral("COM1"));
    receive(reception, {"during\r\n"});
    QCOMPARE(failed.size(), 1);

    QVERIFY(!reception.restore("earlier\r\n"));
    receive(reception, {"next\r\n"});
    QCOMPARE(linesOf(reception.transcript()), referenceLines(QByteArray("during\r\nearlier\r\nnext\r\n")));
}

void TestReception::endsByWhatWasSaved_data()
{
    QTest::addColumn<bool>("saved");
    QTest::newRow("saved") << true;
    QTest::newRow("not saved") << false;
}

// A normal end leaves the journal only when something received was not saved; a restore is received too.
void TestReception::endsByWhatWasSaved()
{
    QFETCH(bool, saved);
    {
        Reception reception;
        reception.start(m_folder->path(), QStringLiteral("COM1"));
        receive(reception, {"during\r\n"});
        QVERIFY(reception.restore("earlier\r\n"));
        if (saved)
            reception.markSaved();
    }
    QCOMPARE(journalsIn(m_folder->path()).size(), saved ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestReception)
#include "tst_reception.moc"
