// RtfWindow: what the two read-only text windows (help, feedback) share. Each shows one RTF file, read
// again whenever the window is activated, and says where it looked when the file cannot be read.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QStringList>
#include <QWidget>

class QTextBrowser;

class RtfWindow : public QWidget
{
    Q_OBJECT

public:
    // The forms are laid out for a screen of this many dots per inch and scaled to the actual one.
    static constexpr int kDesignDpi = 120;

    // Scales a length given for a kDesignDpi screen to a screen of dpi dots per inch.
    static int scaledFromDesignDpi(int length, qreal dpi);

    // Where the window looks for its file, in this order: on Windows the program's own folder, then the
    // data folder beside the program (<program folder>/../share/fumo), which is where the packages install
    // the files. The build copies them to the data folder, on Windows to the program folder. The folder
    // fumo was started from is not searched: a stray help.rtf there must not replace the installed one.
    static QStringList defaultSearchFolders();

    QString fileName() const { return m_fileName; }
    QStringList searchFolders() const { return m_searchFolders; }
    void setSearchFolders(const QStringList &folders) { m_searchFolders = folders; }
    // The absolute path of the file shown, or empty while the window shows its built-in text.
    QString shownFile() const { return m_shownFile; }
    // The size of the window with its frame, scaled to this screen.
    QSize outerSize() const { return m_outerSize; }

    // Reads the file again; the window does this each time it is activated. An unchanged file is left
    // as it is shown, so the reader keeps the place.
    void reload();

protected:
    RtfWindow(const QString &fileName, QWidget *parent);

    // Takes over the form set up by setupUi: its size is the outer size for a kDesignDpi screen.
    void setUpForm(QTextBrowser *viewer);

    bool event(QEvent *event) override;

private:
    void fitFrame();
    void showBuiltInText(const QStringList &problems);

    QString m_fileName;
    QStringList m_searchFolders;
    QTextBrowser *m_viewer = nullptr;
    QSize m_outerSize;
    bool m_frameFitted = false;
    QString m_shownFile;
    QByteArray m_shownBytes;
};
