// Journal: every block received, kept on the disk as it arrives, so that a crash, a power cut or a kill
// loses nothing that fumo has read; and the journals that an earlier fumo left, offered back at start-up.
//
// A journal is a file of its own per running fumo, made with the first block it receives:
// "fumo-<start time>-<process id>.journal" in the journal folder. It opens with a few header lines of
// text ("fumo journal 1", when it started, which port), then holds the received bytes in records, in the
// order they arrived: 'D', the length as four bytes (least significant first), the bytes, a CRC-32 over
// all of it; a record 'S' of no bytes marks that everything before it was saved. Each record is one write,
// and the check tells a record that a power cut tore, or the garbage a disk left after it, from a whole one:
// reading stops at the first record that is not whole. The received bytes stand in the file as they came, so
// any viewer shows them.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class JournalFile;
class QTimer;

// What a journal file holds, as far as it is whole.
struct JournalContent
{
    bool isJournal = false;   // the file starts with a journal's header
    QByteArray bytes;         // the received bytes of its whole records, in order
    qsizetype savedBytes = 0; // how many of them were saved by the last mark
};

// Reads a journal file's content; a file of anything else gives isJournal false. Takes any input.
JournalContent readJournal(QByteArrayView file);

class Journal : public QObject
{
    Q_OBJECT

public:
    // Linux: $XDG_STATE_HOME/fumo, by default ~/.local/state/fumo; Windows: %LOCALAPPDATA%\fumo.
    static QString defaultFolder();

    explicit Journal(QObject *parent = nullptr);
    // Ends as finish() does.
    ~Journal() override;

    // Starts this process's journal in folder; its file is made with the first block, so a run that
    // receives nothing leaves nothing. When the file cannot be made or written, the journal stops and
    // reports failed().
    void start(const QString &folder, const QString &port);
    // Whether it keeps what is appended; false before start() and once it failed.
    bool isActive() const { return m_enabled && !m_failed; }
    // The journal file, empty until the first block.
    QString path() const { return m_path; }

    // Appends a received block; the bytes are on the disk within a second.
    void append(const char *data, qsizetype size);
    // Everything appended so far is in a saved file now.
    void markSaved();
    // Puts everything appended on the disk now; false when the journal is off or fails.
    bool sync();
    // The received bytes this journal holds, as far as they can be read back.
    QByteArray bytes() const;
    // Starts a new journal file that holds bytes, in place of this one, and removes this one once the new
    // one is on the disk. False when that fails; the journal is then off and the old file stays.
    bool replaceWith(const QByteArray &bytes);
    // A normal end: removes the journal when everything appended was saved since, else keeps it on disk.
    void finish();

signals:
    // The journal stopped for the rest of this run; reported once, with the system's reason.
    void failed(const QString &reason);

private:
    bool writeRecord(char type, const char *data, qsizetype size);
    void fail(const QString &reason);
    bool open(const QString &folder);

    std::unique_ptr<JournalFile> m_file;
    QString m_folder;
    QString m_path;
    QString m_port;
    QTimer *m_syncTimer;
    QElapsedTimer m_sinceSync; // invalid until the first sync
    bool m_unsaved = false;    // received bytes not saved since
    bool m_enabled = false;    // started
    bool m_failed = false;
};

// The journals in a folder that earlier fumo processes left with bytes not saved. While this object lives
// it holds them, so no other fumo offers them too. A journal whose fumo still runs is not touched; a file
// that is not a journal, or cannot be read, is left as it is; a journal with nothing unsaved is removed.
class EarlierJournals
{
public:
    explicit EarlierJournals(const QString &folder);
    ~EarlierJournals();
    EarlierJournals(const EarlierJournals &) = delete;
    EarlierJournals &operator=(const EarlierJournals &) = delete;

    bool isEmpty() const { return m_journals.empty(); }
    // The lines that bytes() gives a transcript, by its own line rules: every line each journal held,
    // saved or not, but for the empty line that follows a last line end.
    qsizetype lineCount() const;
    // How many of those lines no save ever held as they stand.
    qsizetype unsavedLineCount() const;
    // When the last of them was last written.
    QDateTime ended() const;
    // Their bytes, oldest journal first; a journal whose last line was not complete is ended with a line
    // feed, so that each one's lines stay as they stood whatever follows them (an STX would restart it).
    QByteArray bytes() const;
    // Deletes them.
    void remove();

private:
    struct Found;
    std::vector<Found> m_journals;
};
