// Tests of the help and feedback windows on the offscreen platform: the forms, their scaling to the
// screen, loading the file on activation, and the text shown when the file cannot be read.
#include "DesignedFont.h"
#include "RtfReader.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "feedback.h"
#include "help.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QWindow>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Run as `tst_textwindows --measure` on a screen set up by the caller, the program prints what the two
// windows make of that screen and ends.
constexpr char kMeasureArgument[] = "--measure";

std::unique_ptr<RtfWindow> createWindow(const QString &which, QWidget *parent = nullptr)
{
    if (which == u"help")
        return std::make_unique<TfrmHelp>(parent);
    return std::make_unique<TfrmFeedback>(parent);
}

QTextBrowser *viewerOf(const QWidget &window)
{
    return window.findChild<QTextBrowser *>(u"RichEdit1"_s);
}

bool activate(QWidget &window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

int measure(const QStringList &)
{
    for (const QString &which : {u"help"_s, u"feedback"_s}) {
        const auto window = createWindow(which);
        std::printf("%s %dx%d %d\n", qPrintable(which), window->outerSize().width(),
                    window->outerSize().height(), window->font().pixelSize());
    }
    return 0;
}

} // namespace

class TestTextWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void form_data();
    void form();
    void scaledToTheScreen_data();
    void scaledToTheScreen();
    void loadsOnActivation_data();
    void loadsOnActivation();
    void keepsThePlaceWhileTheFileIsUnchanged();
    void findsFilesBesideTheProgram();
    void explainsAMissingFile();

private:
    // Makes another window active, so that the next activation of the window under test is a new one.
    bool activateOther() { return activate(m_other); }

    QWidget m_other;
    QString m_startDirectory;
    std::unique_ptr<QTemporaryDir> m_currentDirectory;
};

void TestTextWindows::init()
{
    // Each test runs in an empty current directory of its own.
    m_startDirectory = QDir::currentPath();
    m_currentDirectory = std::make_unique<QTemporaryDir>();
    QVERIFY(m_currentDirectory->isValid());
    QVERIFY(QDir::setCurrent(m_currentDirectory->path()));
}

void TestTextWindows::cleanup()
{
    QDir::setCurrent(m_startDirectory);
    m_currentDirectory.reset();
}

void TestTextWindows::form_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("designSize");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("help") << u"help"_s << u"frmHelp"_s << u"Help using this program"_s << QSize(443, 540)
                          << u"help.rtf"_s;
    QTest::newRow("feedback") << u"feedback"_s << u"frmFeedback"_s << u"Feedback"_s << QSize(465, 522)
                              << u"feedback.rtf"_s;
}

void TestTextWindows::form()
{
    QFETCH(QString, which);
    QFETCH(QString, objectName);
    QFETCH(QString, caption);
    QFETCH(QSize, designSize);
    QFETCH(QString, fileName);

    // The main window owns the text windows; they stay windows of their own.
    QWidget owner;
    const auto window = createWindow(which, &owner);
    QCOMPARE(window->objectName(), objectName);
    QCOMPARE(window->windowTitle(), caption);
    QCOMPARE(window->fileName(), fileName);
    QVERIFY(window->isWindow());
    QVERIFY(!window->isVisible());

    const qreal scale = window->logicalDpiY() / 120.0;
    const QSize outer(qRound(designSize.width() * scale), qRound(designSize.height() * scale));
    QCOMPARE(window->outerSize(), outer);
    QCOMPARE(window->font().families(), kDesignedFontFamilies);
    QCOMPARE(window->font().pixelSize(), qRound(13 * scale));

    QTextBrowser *viewer = viewerOf(*window);
    QVERIFY(viewer);
    QCOMPARE(window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly), QList<QWidget *>{viewer});
    QVERIFY(viewer->isReadOnly());
    QCOMPARE(viewer->accessibleName(), caption);
    QCOMPARE(viewer->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(viewer->font().pixelSize(), window->font().pixelSize());

    QVERIFY(activate(*window));
    QCOMPARE(window->frameGeometry().size(), outer);
    QCOMPARE(viewer->geometry(), window->rect());
    QVERIFY(viewer->verticalScrollBar()->isVisible());
}

void TestTextWindows::scaledToTheScreen_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("expected");

    QTest::newRow("96 dpi") << 96 << u"help 354x432 10\nfeedback 372x418 10\n"_s;
    QTest::newRow("120 dpi") << 120 << u"help 443x540 13\nfeedback 465x522 13\n"_s;
    QTest::newRow("144 dpi") << 144 << u"help 532x648 16\nfeedback 558x626 16\n"_s;
}

// The windows measured on offscreen screens of several resolutions, each in a program of its own.
void TestTextWindows::scaledToTheScreen()
{
    QFETCH(int, dpi);
    QFETCH(QString, expected);

    const QJsonObject screen{{"name", "screen"},     {"x", 0},         {"y", 0},
                             {"width", 1920},        {"height", 1080}, {"logicalDpi", dpi},
                             {"logicalBaseDpi", dpi}};
    QVERIFY(writeFile(m_currentDirectory->filePath(u"screen.json"_s),
                      QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson()));

    QProcess measurer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Named relative to the measurer's folder: the platform's options are separated by colons, which
    // would cut a path beginning with a drive letter.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen:configfile=screen.json"_s);
    measurer.setProcessEnvironment(environment);
    measurer.setWorkingDirectory(m_currentDirectory->path());
    // Text mode: a Windows program's standard output ends its lines with CR LF.
    measurer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kMeasureArgument)},
                   QIODevice::ReadOnly | QIODevice::Text);
    QVERIFY(measurer.waitForFinished(60000));
    QCOMPARE(measurer.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(measurer.readAllStandardOutput()), expected);
}

void TestTextWindows::loadsOnActivation_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("help") << u"help"_s;
    QTest::newRow("feedback") << u"feedback"_s;
}

void TestTextWindows::loadsOnActivation()
{
    QFETCH(QString, which);
    const auto window = createWindow(which);
    window->setSearchFolders({u"."_s});
    const QString path = QDir::current().absoluteFilePath(window->fileName());
    QVERIFY(writeFile(path, "{\\rtf1\\ansi first {\\b version}\\par}"));
    QTextBrowser *viewer = viewerOf(*window);
    QVERIFY(viewer->document()->isEmpty());

    QVERIFY(activate(*window));
    QTRY_COMPARE(viewer->toPlainText(), u"first version\n"_s);
    QCOMPARE(window->shownFile(), path);

    QVERIFY(writeFile(path, "{\\rtf1\\ansi second}"));
    QCOMPARE(viewer->toPlainText(), u"first version\n"_s);
    QVERIFY(activateOther());
    QVERIFY(activate(*window));
    QTRY_COMPARE(viewer->toPlainText(), u"second"_s);

    QVERIFY(QFile::remove(path));
    QVERIFY(activateOther());
    QVERIFY(activate(*window));
    QTRY_VERIFY(window->shownFile().isEmpty());
    QVERIFY(viewer->toPlainText().contains(QDir::toNativeSeparators(path)));
}

void TestTextWindows::keepsThePlaceWhileTheFileIsUnchanged()
{
    TfrmHelp window;
    window.setSearchFolders({m_currentDirectory->path()});
    QByteArray text = "{\\rtf1 ";
    for (int i = 0; i < 500; ++i)
        text += "line " + QByteArray::number(i) + "\\par ";
    QVERIFY(writeFile(m_currentDirectory->filePath(u"help.rtf"_s), text + "}"));
    QVERIFY(activate(window));
    QScrollBar *scrollBar = viewerOf(window)->verticalScrollBar();
    QTRY_VERIFY(scrollBar->maximum() > 0);
    scrollBar->setValue(scrollBar->maximum() / 2);
    const int place = scrollBar->value();

    QVERIFY(activateOther());
    QVERIFY(activate(window));
    QCOMPARE(scrollBar->value(), place);
}

// The windows read the files installed beside the program: in the build tree the copies in share/fumo,
// in an installed tree the files the package put into share/fumo. A file of the same name in the current
// directory, whatever folder fumo was started from, is not taken instead.
void TestTextWindows::findsFilesBesideTheProgram()
{
    QVERIFY(writeFile(u"help.rtf"_s, "{\\rtf1 a stray help.rtf}"));
    QVERIFY(writeFile(u"feedback.rtf"_s, "{\\rtf1 a stray feedback.rtf}"));
#ifdef Q_OS_WIN
    // The build tree keeps the Windows programs and their files in one folder.
    const QString dataFolder = QCoreApplication::applicationDirPath();
#else
    const QString dataFolder = QCoreApplication::applicationDirPath() + u"/../share/fumo"_s;
#endif
    // The files are the ones for this system: they speak of its ports and folders, and not the other's.
#ifdef Q_OS_WIN
    const QString ports = u"Ports (COM & LPT)"_s;
    const QString otherPorts = u"/dev/tty"_s;
#else
    const QString ports = u"/dev/tty"_s;
    const QString otherPorts = u"Ports (COM & LPT)"_s;
#endif
    const struct
    {
        QString which;
        QString file;
        QString heading;
    } windows[] = {{u"help"_s, u"help.rtf"_s, u"Fumolex Transfer Program"_s},
                   {u"feedback"_s, u"feedback.rtf"_s, u"Reporting a problem"_s}};
    for (const auto &expected : windows) {
        const auto window = createWindow(expected.which);
        QVERIFY(activate(*window));
        QTRY_VERIFY(!window->shownFile().isEmpty());
        QCOMPARE(QFileInfo(window->shownFile()).canonicalFilePath(),
                 QFileInfo(dataFolder + u'/' + expected.file).canonicalFilePath());
        const QString text = viewerOf(*window)->toPlainText();
        QVERIFY(text.startsWith(expected.heading));
        QVERIFY2(text.contains(ports) && !text.contains(otherPorts), qPrintable(text));
    }
}

void TestTextWindows::explainsAMissingFile()
{
    QTemporaryDir first;
    QTemporaryDir second;
    TfrmHelp window;
    window.setSearchFolders({first.path(), second.path()});
    QTextBrowser *viewer = viewerOf(window);

    QVERIFY(activate(window));
    QTRY_VERIFY(!viewer->document()->isEmpty());
    QString text = viewer->toPlainText();
    QVERIFY2(text.contains(u"\"help.rtf\""_s), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(first.filePath(u"help.rtf"_s)) + u" (not found)"_s),
             qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(second.filePath(u"help.rtf"_s)) + u" (not found)"_s),
             qPrintable(text));
    QVERIFY(window.shownFile().isEmpty());

    // A folder named like the file, and a file too large to read: both are reported, and the next
    // folder is tried.
    QVERIFY(QDir(first.path()).mkdir(u"help.rtf"_s));
    QFile large(second.filePath(u"help.rtf"_s));
    QVERIFY(large.open(QIODevice::WriteOnly));
    QVERIFY(large.resize(kMaxRtfSize + 1));
    large.close();
    QVERIFY(activateOther());
    QVERIFY(activate(window));
    text = viewer->toPlainText();
    QVERIFY2(text.contains(QDir::toNativeSeparators(first.filePath(u"help.rtf"_s)) + u" ("_s),
             qPrintable(text));
    QVERIFY2(!text.contains(QDir::toNativeSeparators(first.filePath(u"help.rtf"_s)) + u" (not found)"_s),
             qPrintable(text));
    const QString tooLarge = u" (larger than %1 MiB)"_s.arg(kMaxRtfSize / (1024 * 1024));
    QVERIFY2(text.contains(QDir::toNativeSeparators(second.filePath(u"help.rtf"_s)) + tooLarge),
             qPrintable(text));

    // Once the file is there, the next activation shows it.
    QVERIFY(writeFile(second.filePath(u"help.rtf"_s), "{\\rtf1 found}"));
    QVERIFY(activateOther());
    QVERIFY(activate(window));
    QTRY_COMPARE(viewer->toPlainText(), u"found"_s);
    QCOMPARE(window.shownFile(), second.filePath(u"help.rtf"_s));
}

int main(int argc, char **argv)
{
    return runTestsOrHelper<QApplication, TestTextWindows>(argc, argv, {kMeasureArgument, 0, measure});
}

#include "tst_textwindows.moc"
