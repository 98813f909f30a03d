// PtyPair on Windows, under Wine: tests/wine/serial-harness.py holds the pseudo-terminals and links each
// as a COM port of the Wine prefix; this side hands it requests as files and waits for the answers, with
// the event loop running, so a driver on this thread keeps reading meanwhile.
#include "PtyPair.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

namespace {

// Requests of all pairs are numbered in one sequence; the harness carries them out in that order.
int g_requestCount = 0;
// The pairs take the harness's ports in turn, so that pairs alive at the same time get different ones.
int g_pairCount = 0;

QStringList harnessPorts()
{
    return qEnvironmentVariable("FUMO_TEST_PORTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
}

bool request(const QString &port, const char *kind, const QByteArray &payload)
{
    const QDir dir(qEnvironmentVariable("FUMO_HARNESS_DIR"));
    const QString name = QString::number(++g_requestCount);
    const QString partial = dir.filePath(name + QStringLiteral(".partial"));
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size())
        return false;
    file.close();
    // Renamed when complete, so the harness never reads half a request.
    if (!QFile::rename(partial,
                       dir.filePath(name + QLatin1Char('.') + port + QLatin1Char('.') + QLatin1String(kind))))
        return false;
    return QTest::qWaitFor([&] { return QFile::exists(dir.filePath(name + QStringLiteral(".done"))); },
                           60000);
}

} // namespace

PtyPair::PtyPair()
{
    const QStringList ports = harnessPorts();
    if (ports.isEmpty() || qEnvironmentVariableIsEmpty("FUMO_HARNESS_DIR")) {
        m_error = QStringLiteral("no serial ports: run under tests/wine/serial-harness.py");
        return;
    }
    const QString port = ports.at(g_pairCount++ % ports.size());
    if (!request(port, "open", {})) {
        m_error = QStringLiteral("the harness did not open %1").arg(port);
        return;
    }
    m_master = 0;
    m_slavePath = port;
}

PtyPair::~PtyPair()
{
    closeMaster();
}

bool PtyPair::send(QByteArray bytes)
{
    return m_master >= 0 && request(m_slavePath, "send", bytes);
}

// The harness writes from a process of its own, so one request cannot block this thread's reader.
bool PtyPair::sendWhileReceiving(const QByteArray &bytes)
{
    return send(bytes);
}

int PtyPair::queuedOnSlave() const
{
    return -1;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        request(m_slavePath, "close", {});
    m_master = -1;
}
