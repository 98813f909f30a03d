// Reception: what this run of fumo has received, kept twice: as the transcript that the window shows
// and saves, and as the journal on the disk that keeps every byte until the transcript is saved.
//
// Every block the driver reads goes to both, unchanged. A restore puts what earlier runs left before what
// this run received, in both alike. The journal starts when receiving does and ends with the run:
// removed when everything received was saved, kept on the disk otherwise, for the next start to offer.
#pragma once

#include "Journal.h"
#include "Transcript.h"

#include <QObject>

class Reception : public QObject
{
    Q_OBJECT

public:
    explicit Reception(QObject *parent = nullptr);
    // Ends as finish() does.
    ~Reception() override;

    const Transcript &transcript() const { return m_transcript; }
    const Journal &journal() const { return m_journal; }

    // Starts this run's journal in folder; its file is made with the first block received.
    void start(const QString &journalFolder, const QString &port);
    // A block that the driver read: the transcript's lines take it, and the journal keeps it as it came.
    void receive(const char *data, qsizetype size);
    // The bytes that earlier runs received, back in place: their lines come first, and what this run
    // received follows them, in the transcript and in the journal alike. Without a journal the transcript
    // alone has them, after what it holds. True when this run's journal holds them on the disk, so that
    // the earlier journals may go.
    bool restore(const QByteArray &earlier);
    // Everything received so far is in a saved file now.
    void markSaved() { m_journal.markSaved(); }
    // Puts the journal on the disk now, when the session may be about to end.
    void sync() { m_journal.sync(); }
    // A normal end: the journal goes when everything received was saved, else it stays on the disk.
    void finish() { m_journal.finish(); }

signals:
    // The transcript took a block.
    void received();
    // The transcript was built again by restore(): every line may have changed.
    void restored();
    // The journal stopped for the rest of this run; receiving goes on. With the system's reason.
    void journalFailed(const QString &reason);

private:
    Transcript m_transcript;
    Journal m_journal;
};
