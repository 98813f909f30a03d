// RtfWindow: scaling of the form, loading on activation, the built-in text for a missing file.
#include "RtfWindow.h"

#include "RtfDocument.h"
#include "WindowLook.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTextBrowser>
#include <QWindow>
#include <algorithm>

namespace {
// The height of the forms' font, given for a kDesignDpi screen.
constexpr int kFontPixelHeight = 13;
} // namespace

RtfWindow::RtfWindow(const QString &fileName, QWidget *parent)
    : QWidget(parent, Qt::Window), m_fileName(fileName), m_searchFolders(defaultSearchFolders())
{}

int RtfWindow::scaledFromDesignDpi(int length, qreal dpi)
{
    return std::max(1, qRound(length * dpi / kDesignDpi));
}

void RtfWindow::setUpForm(QTextBrowser *viewer)
{
    m_viewer = viewer;
    // A screen reader names the text after its window.
    m_viewer->setAccessibleName(windowTitle());
    const qreal dpi = logicalDpiY();
    m_outerSize = QSize(scaledFromDesignDpi(width(), dpi), scaledFromDesignDpi(height(), dpi));
    resize(m_outerSize);
    setFont(windowFont(scaledFromDesignDpi(kFontPixelHeight, dpi)));
}

bool RtfWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate) {
        fitFrame();
        reload();
    }
    return QWidget::event(event);
}

// The given size includes the frame, which the window system reports only once it has framed the
// window; by the first activation it has.
void RtfWindow::fitFrame()
{
    if (m_frameFitted || !windowHandle())
        return;
    m_frameFitted = true;
    const QMargins frame = windowHandle()->frameMargins();
    resize(m_outerSize.shrunkBy(frame));
}

void RtfWindow::reload()
{
    QStringList problems;
    for (const QString &folder : std::as_const(m_searchFolders)) {
        const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(m_fileName));
        const QString shownPath = QDir::toNativeSeparators(path);
        QFile file(path);
        if (!file.exists()) {
            problems << tr("%1 (not found)").arg(shownPath);
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            problems << tr("%1 (%2)").arg(shownPath, file.errorString());
            continue;
        }
        // Read one byte more than the reader takes, to tell a file that is too large.
        const QByteArray bytes = file.read(kMaxRtfSize + 1);
        if (file.error() != QFileDevice::NoError) {
            problems << tr("%1 (%2)").arg(shownPath, file.errorString());
            continue;
        }
        if (bytes.size() > kMaxRtfSize) {
            problems << tr("%1 (larger than %2 MiB)").arg(shownPath).arg(kMaxRtfSize / (1024 * 1024));
            continue;
        }
        if (path == m_shownFile && bytes == m_shownBytes)
            return;
        readRtf(bytes, m_viewer->document());
        m_shownFile = path;
        m_shownBytes = bytes;
        return;
    }
    showBuiltInText(problems);
}

void RtfWindow::showBuiltInText(const QStringList &problems)
{
    m_shownFile.clear();
    m_shownBytes.clear();
    QString text = tr("The text of this window is kept in the file \"%1\", which could not be read.\n\n"
                      "fumo looked for it here:\n")
                       .arg(m_fileName);
    for (const QString &problem : problems)
        text += QStringLiteral("    ") + problem + u'\n';
    text += tr("\nPut %1 into one of these folders, or install fumo again.").arg(m_fileName);
    m_viewer->setPlainText(text);
}
