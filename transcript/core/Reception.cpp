#include "Reception.h"

Reception::Reception(QObject *parent) : QObject(parent)
{
    connect(&m_journal, &Journal::failed, this, &Reception::journalFailed);
}

Reception::~Reception()
{
    // The journal's last failure is not reported to a receiver that may be gone already.
    disconnect(&m_journal, nullptr, this, nullptr);
}

void Reception::start(const QString &journalFolder, const QString &port)
{
    m_journal.start(journalFolder, port);
}

void Reception::receive(const char *data, qsizetype size)
{
    m_transcript.append(data, size);
    m_journal.append(data, size);
    emit received();
}

bool Reception::restore(const QByteArray &earlier)
{
    if (!m_journal.isActive()) {
        m_transcript.append(earlier.constData(), earlier.size());
        emit restored();
        return false;
    }
    // The journal holds every byte this run received, as it came: the transcript is built again from the
    // earlier bytes and those, and the journal replaced by a new one that holds both.
    const QByteArray all = earlier + m_journal.bytes();
    Transcript transcript;
    transcript.append(all.constData(), all.size());
    m_transcript = std::move(transcript);
    emit restored();
    return m_journal.replaceWith(all);
}
