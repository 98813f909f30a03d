// Tests of the transcript view on the offscreen platform: what shows, where, in which colours, and how
// bytes are turned into characters.
#include "DesignedFont.h"
#include "TestMain.h"
#include "Transcript.h"
#include "TranscriptView.h"
#include "XServer.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QProcess>
#include <QScreen>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
constexpr QSize kViewSize(300, 200);

void append(Transcript &transcript, QByteArrayView bytes)
{
    transcript.append(bytes.data(), bytes.size());
}

// A view the way the main window sets it up: its font, a fixed size, a transcript.
struct Shown
{
    explicit Shown(const Transcript *transcript, QSize size = kViewSize)
    {
        view.setFont(designedFont());
        view.resize(size);
        view.setTranscript(transcript);
    }
    QImage image() { return view.grab().toImage(); }
    TranscriptView view;
};

// The view's timers that run now.
QList<QTimer *> runningTimers(const TranscriptView &view)
{
    QList<QTimer *> timers = view.findChildren<QTimer *>();
    timers.removeIf([](const QTimer *timer) { return !timer->isActive(); });
    return timers;
}

QImage imageOf(QByteArrayView bytes)
{
    Transcript transcript;
    append(transcript, bytes);
    return Shown(&transcript).image();
}

// Pixels inside the rectangle whose colour is close to colour: anti-aliased text blends into the base.
int pixelsNear(const QImage &image, const QRect &rect, QColor colour)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                    qAbs(c.blue() - colour.blue()) <
                60)
                ++count;
        }
    }
    return count;
}

class PaintCounter : public QObject
{
public:
    int paints = 0;
    QRegion painted; // the regions of all paints counted

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }
};

// A view on screen, painted, that counts its paints from here on.
struct OnScreen : Shown
{
    explicit OnScreen(const Transcript *transcript, QSize size = kViewSize) : Shown(transcript, size)
    {
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qFatal("the view was not shown");
        QCoreApplication::processEvents();
        view.installEventFilter(&counter);
    }
    // Ends the view's frames until it is quiet, and paints what they leave.
    void quiet()
    {
        while (view.isFrameRunning())
            view.endFrame();
        settle();
    }
    // Lets the view paint what it has asked for.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Tells the view of a change, once it is quiet so that it paints at once, and waits for the paint.
    bool change(Transcript &transcript, QByteArrayView bytes)
    {
        return change(transcript, QList<QByteArrayView>{bytes});
    }
    // The same with several blocks, each told of before the paint.
    bool change(Transcript &transcript, const QList<QByteArrayView> &blocks)
    {
        quiet();
        counter.paints = 0;
        counter.painted = {};
        for (const QByteArrayView bytes : blocks) {
            append(transcript, bytes);
            view.transcriptChanged();
        }
        return QTest::qWaitFor([this] { return counter.paints > 0; });
    }
    // What the screen shows of the view: the paints so far, as they were drawn.
    QImage onScreen() const { return view.screen()->grabWindow(view.winId()).toImage(); }
    PaintCounter counter;
};

// Text for the legibility check: thin and thick strokes.
constexpr QByteArrayView kSampleRecords = "\x02"
                                          "0001,2024-03-15,09:41:07,7.21,21.4,1.235,412.7,S40213\x04\r\n"
                                          "\x02"
                                          "0002,MMMM WWWW lll III\x04\r\n";

// A high-contrast palette as Windows gives it: white on black, the disabled text in its own colour.
QPalette highContrastPalette()
{
    QPalette palette(Qt::white, Qt::black, Qt::white, Qt::black, Qt::white, Qt::white, Qt::white, Qt::black,
                     Qt::black);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x3F, 0xF2, 0x3F));
    return palette;
}

// The helper of textIsLegibleInEachLook: draws a view of kSampleRecords in the style given (empty: the
// platform's) with the palette given (empty: the style's or the platform theme's, "dark" or "high
// contrast"), saves its grab as a PNG file, and prints the colours of the disabled and of an enabled edit's
// background.
constexpr char kDrawArgument[] = "draw-view";
int drawView(const QStringList &values)
{
    const QString &styleName = values.at(0);
    const QString &look = values.at(1);
    if (!styleName.isEmpty()) {
        QStyle *style = QStyleFactory::create(styleName);
        if (!style) {
            std::fprintf(stderr, "no style %s; there are %s\n", qPrintable(styleName),
                         qPrintable(QStyleFactory::keys().join(QLatin1String(", "))));
            return 3;
        }
        QApplication::setStyle(style);
    }
    if (look == QLatin1String("dark"))
        QApplication::setPalette(QPalette(QColor(0x32, 0x32, 0x32)));
    else if (look == QLatin1String("high contrast"))
        QApplication::setPalette(highContrastPalette());
    else if (!look.isEmpty())
        return 2;
    Transcript transcript;
    append(transcript, kSampleRecords);
    Shown shown(&transcript);
    if (!shown.image().save(values.at(2)))
        return 4;
    const QPalette &palette = shown.view.palette();
    std::printf("%s %s %s\n", qPrintable(QApplication::style()->name()),
                qPrintable(palette.color(QPalette::Disabled, QPalette::Base).name()),
                qPrintable(palette.color(QPalette::Active, QPalette::Base).name()));
    return 0;
}

} // namespace

class TestTranscriptView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void isDisabled();
    void paintsTextOnTheDisabledBase();
    void contrast_data();
    void contrast();
    void textColourReadsAgainstTheBase_data();
    void textColourReadsAgainstTheBase();
    void textIsLegibleInEachLook_data();
    void textIsLegibleInEachLook();
    void fewLinesShowFromTheTop();
    void showsTheEndOfManyLines();
    void wrapsLongLines_data();
    void wrapsLongLines();
    void longLineWithoutLfShowsItsTail();
    void growingLineKeepsItsRows_data();
    void growingLineKeepsItsRows();
    void usesTheWidgetFont();
    void nothingToShow();
    void decodesWindows1252();
    void controlBytes_data();
    void controlBytes();
    void crIsNotDrawn();
    void controlBytesAreVisible();
    void repaintsAreCoalesced();
    void paintsAtOnceThenOncePerFrame();
    void fastRowsRepaintLessOften();
    void newBytesRepaintTheirRowOnly();
    void newRowsScrollWhatIsDrawn();
    void partialPaintsLookLikeAFullPaint_data();
    void partialPaintsLookLikeAFullPaint();
#if QT_CONFIG(accessibility) // a Qt built without it gives no widget to screen readers
    void screenReadersReadTheShownRows();
#endif
    void announcementsAreThrottled();
};

void TestTranscriptView::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

void TestTranscriptView::isDisabled()
{
    QWidget window;
    auto *view = new TranscriptView(&window);
    QVERIFY(!view->isEnabled());
    QCOMPARE(view->focusPolicy(), Qt::NoFocus);
    // Disabling and enabling the window around a modal dialog must not wake the view.
    window.setEnabled(false);
    window.setEnabled(true);
    QVERIFY(!view->isEnabled());
}

void TestTranscriptView::paintsTextOnTheDisabledBase()
{
    Transcript transcript;
    append(transcript, "MMMM WWWW\nMMMM WWWW\n");
    Shown shown(&transcript);
    const QColor base(0, 0, 255), disabledText(255, 0, 0), text(255, 255, 0);
    QPalette palette = shown.view.palette();
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Active, QPalette::Text, text);
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(0, 255, 0));
    shown.view.setPalette(palette);

    const QImage image = shown.image();
    const QRect inside = shown.view.rect().adjusted(4, 4, -4, -4);
    QCOMPARE(image.pixelColor(inside.bottomRight()), base);
    QVERIFY(pixelsNear(image, inside, text) > 20);
    QCOMPARE(pixelsNear(image, inside, disabledText), 0);
    // A sunken frame around the base.
    QVERIFY(image.pixelColor(0, kViewSize.height() / 2) != base);
    QVERIFY(image.pixelColor(kViewSize.width() / 2, 0) != base);
}

void TestTranscriptView::contrast_data()
{
    QTest::addColumn<QColor>("first");
    QTest::addColumn<QColor>("second");
    QTest::addColumn<double>("expected"); // the WCAG 2 ratio, worked out apart from this code
    QTest::addColumn<bool>("reads");      // enough for body text
    const QColor white(Qt::white);
    QTest::newRow("black on white") << QColor(Qt::black) << white << 21.0 << true;
    QTest::newRow("white on black") << white << QColor(Qt::black) << 21.0 << true;
    QTest::newRow("a colour on itself")
        << QColor(0x12, 0x34, 0x56) << QColor(0x12, 0x34, 0x56) << 1.0 << false;
    QTest::newRow("the lightest grey that reads on white")
        << QColor(0x76, 0x76, 0x76) << white << 4.542 << true;
    QTest::newRow("one step lighter") << QColor(0x77, 0x77, 0x77) << white << 4.478 << false;
    QTest::newRow("red on white") << QColor(Qt::red) << white << 3.998 << false;
}

// The legibility checks judge text by this ratio; here it is held to known values.
void TestTranscriptView::contrast()
{
    QFETCH(QColor, first);
    QFETCH(QColor, second);
    QFETCH(double, expected);
    QFETCH(bool, reads);
    const double ratio = TranscriptView::contrast(first, second);
    QVERIFY2(qAbs(ratio - expected) < 0.001, qPrintable(QString::number(ratio)));
    QCOMPARE(ratio >= TranscriptView::kLeastContrast, reads);
}

void TestTranscriptView::textColourReadsAgainstTheBase_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("windowText");
    QTest::addColumn<QColor>("shown");
    QTest::newRow("the text colour reads")
        << QColor(0xEF, 0xEF, 0xEF) << QColor(Qt::black) << QColor(Qt::blue) << QColor(Qt::black);
    QTest::newRow("only the window's text reads") << QColor(0x32, 0x32, 0x32) << QColor(0x50, 0x50, 0x50)
                                                  << QColor(0xF0, 0xF0, 0xF0) << QColor(0xF0, 0xF0, 0xF0);
    QTest::newRow("neither reads, light base") << QColor(0xC0, 0xC0, 0xC0) << QColor(0xA0, 0xA0, 0xA0)
                                               << QColor(0xD0, 0xD0, 0xD0) << QColor(Qt::black);
    QTest::newRow("neither reads, dark base") << QColor(0x30, 0x30, 0x60) << QColor(0x40, 0x40, 0x40)
                                              << QColor(0x20, 0x20, 0x20) << QColor(Qt::white);
}

// A theme whose text colours do not read against the disabled base still gives readable text.
void TestTranscriptView::textColourReadsAgainstTheBase()
{
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    QFETCH(QColor, windowText);
    QFETCH(QColor, shown);
    TranscriptView view;
    QPalette palette = view.palette();
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    palette.setColor(QPalette::Active, QPalette::Text, text);
    palette.setColor(QPalette::Active, QPalette::WindowText, windowText);
    view.setPalette(palette);
    QCOMPARE(view.backgroundColour(), base);
    QCOMPARE(view.textColour(), shown);
    QVERIFY(TranscriptView::contrast(view.textColour(), base) >= TranscriptView::kLeastContrast);
}

void TestTranscriptView::textIsLegibleInEachLook_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("gtkTheme"); // through the GTK platform theme of a GNOME desktop
#ifdef Q_OS_WIN
    const QString windows = QStringLiteral("windows");
    QTest::newRow("Windows Vista") << windows << "windowsvista" << QString() << QString();
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0) // the style came with Qt 6.7
    QTest::newRow("Windows 11") << windows << "windows11" << QString() << QString();
#endif
    QTest::newRow("Windows high contrast") << windows << "windowsvista"
                                           << "high contrast" << QString();
#else
    const QString offscreen = QStringLiteral("offscreen");
    QTest::newRow("Fusion") << offscreen << "Fusion" << QString() << QString();
    QTest::newRow("Fusion, dark") << offscreen << "Fusion"
                                  << "dark" << QString();
    QTest::newRow("Fusion, high contrast") << offscreen << "Fusion"
                                           << "high contrast" << QString();
    QTest::newRow("GTK, Adwaita") << "xcb" << QString() << QString() << "Adwaita";
    QTest::newRow("GTK, Adwaita dark") << "xcb" << QString() << QString() << "Adwaita:dark";
#endif
}

// The text reaches kLeastContrast against its background in a grab of the view as each style and palette
// fumo runs with draws it, on the background of a disabled edit.
void TestTranscriptView::textIsLegibleInEachLook()
{
    QFETCH(QString, platform);
    QFETCH(QString, style);
    QFETCH(QString, look);
    QFETCH(QString, gtkTheme);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "XDG_CURRENT_DESKTOP", "GTK_THEME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    std::unique_ptr<XServer> xServer;
    if (platform == QLatin1String("xcb")) {
        xServer = std::make_unique<XServer>();
        QVERIFY2(!xServer->display.isEmpty(), "Xvfb did not start");
        environment = xServer->environment(environment);
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        environment.insert(QStringLiteral("GTK_THEME"), gtkTheme);
    }
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString grab = folder.filePath(QStringLiteral("view.png"));
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(kDrawArgument), style, look, grab});
    QVERIFY(helper.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(helper.readAllStandardError());
    QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0, qPrintable(errors));
    const QStringList reported = QString::fromLatin1(helper.readAllStandardOutput()).split(QLatin1Char(' '));
    QCOMPARE(reported.size(), 3);
    const QColor disabledBase(reported.at(1).trimmed());
    const QColor enabledBase(reported.at(2).trimmed());
    if (!style.isEmpty())
        QCOMPARE(reported.at(0).toLower(), style.toLower());

    const QImage image(grab);
    QVERIFY(!image.isNull());
    const QRect inside = image.rect().adjusted(6, 6, -6, -6);
    const QColor background = image.pixelColor(inside.bottomRight());
    // It looks read-only: the background is the disabled edit's, not an edit's that takes input.
    QCOMPARE(background, disabledBase);
    if (enabledBase != disabledBase)
        QVERIFY(background != enabledBase);
    if (gtkTheme.endsWith(QLatin1String(":dark")) || look == QLatin1String("dark"))
        QVERIFY2(background.lightnessF() < 0.3, qPrintable(background.name())); // the dark theme was taken
    double best = 1;
    int inked = 0;
    for (int y = inside.top(); y < inside.top() + inside.height() / 2; ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const double contrast = TranscriptView::contrast(image.pixelColor(x, y), background);
            best = std::max(best, contrast);
            inked += contrast >= TranscriptView::kLeastContrast;
        }
    }
    QVERIFY2(best >= TranscriptView::kLeastContrast,
             qPrintable(QStringLiteral("%1:1 on %2").arg(best).arg(background.name())));
    QVERIFY2(inked > 100, qPrintable(QString::number(inked))); // whole strokes, not a stray pixel
}

void TestTranscriptView::fewLinesShowFromTheTop()
{
    Transcript transcript;
    append(transcript, "alpha\nbeta\r\ngamma");
    Shown shown(&transcript);
    QCOMPARE(shown.view.visibleRows(), QStringList({"alpha", "beta", "gamma"}));

    // Top-aligned: nothing is painted in the lower half.
    const QImage image = shown.image();
    const QRect lowerHalf(10, kViewSize.height() / 2, kViewSize.width() - 20, kViewSize.height() / 2 - 10);
    QCOMPARE(pixelsNear(image, lowerHalf, image.pixelColor(lowerHalf.center())),
             lowerHalf.width() * lowerHalf.height());

    // After the last LF the transcript ends with an empty line, which takes its row.
    append(transcript, "\n");
    QCOMPARE(shown.view.visibleRows(), QStringList({"alpha", "beta", "gamma", ""}));
}

void TestTranscriptView::showsTheEndOfManyLines()
{
    const int lines = 100000;
    QByteArray bytes;
    for (int i = 0; i < lines; ++i)
        bytes += "\x02line " + QByteArray::number(i) + "\x04\r\n";
    bytes.chop(1); // the last line stays current
    Transcript transcript;
    append(transcript, bytes);
    Shown shown(&transcript);

    const QStringList rows = shown.view.visibleRows();
    const int rowsFit = kViewSize.height() / QFontMetrics(designedFont()).lineSpacing();
    QVERIFY2(rows.size() >= rowsFit - 1 && rows.size() <= rowsFit + 1, qPrintable(rows.join('|')));
    QCOMPARE(rows.last(), QStringLiteral(" line 99999 "));
    QCOMPARE(rows.first(), QStringLiteral(" line %1 ").arg(lines - rows.size()));

    // The same picture as a transcript holding only the lines that show.
    Transcript tail;
    for (qsizetype i = transcript.lineCount() - rows.size(); i < transcript.lineCount(); ++i) {
        append(tail, transcript.line(i));
        if (i + 1 < transcript.lineCount())
            append(tail, "\n");
    }
    QCOMPARE(Shown(&tail).image(), shown.image());

    // The last rows sit whole on the bottom edge: they look as the same lines do at the top of a view
    // that holds only them.
    const QRect area = shown.view.textArea();
    const int pitch = QFontMetrics(designedFont()).lineSpacing();
    const int whole = area.height() / pitch;
    QVERIFY(whole < rows.size());
    Transcript lastLines;
    for (qsizetype i = transcript.lineCount() - whole; i < transcript.lineCount(); ++i) {
        append(lastLines, transcript.line(i));
        if (i + 1 < transcript.lineCount())
            append(lastLines, "\n");
    }
    const QRect band(area.left(), area.top(), area.width(), whole * pitch);
    QCOMPARE(shown.image().copy(band.translated(0, area.bottom() - band.bottom())),
             Shown(&lastLines).image().copy(band));
}

void TestTranscriptView::wrapsLongLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("atWords");
    QString words;
    while (words.size() < 300)
        words += QStringLiteral("sample %1, ").arg(words.size());
    QTest::newRow("at word boundaries") << words << true;
    QTest::newRow("anywhere in one long word") << QString(300, 'W') << false;
}

void TestTranscriptView::wrapsLongLines()
{
    QFETCH(QString, text);
    QFETCH(bool, atWords);
    Transcript transcript;
    append(transcript, text.toLatin1() + "\nnext");
    Shown shown(&transcript);

    QStringList rows = shown.view.visibleRows();
    QCOMPARE(rows.takeLast(), QStringLiteral("next"));
    QVERIFY(rows.size() > 2);
    QCOMPARE(rows.join(QString()), text);
    const QFontMetrics metrics(designedFont());
    for (const QString &row : std::as_const(rows)) {
        QVERIFY2(metrics.horizontalAdvance(row.trimmed()) <= kViewSize.width(), qPrintable(row));
        if (atWords && &row != &rows.last())
            QVERIFY2(row.endsWith(' '), qPrintable(row));
    }
}

void TestTranscriptView::longLineWithoutLfShowsItsTail()
{
    Transcript transcript;
    append(transcript, "before\n");
    const QByteArray chunk(1 << 20, 'x');
    for (int i = 0; i < 50; ++i)
        append(transcript, chunk);
    append(transcript, " THE END");
    QCOMPARE(transcript.lineCount(), 2);
    Shown shown(&transcript);

    const QStringList rows = shown.view.visibleRows();
    QVERIFY(rows.last().endsWith(QStringLiteral(" THE END")));
    // The tail fills the whole area; "before" is far out of sight.
    const int rowsFit = kViewSize.height() / QFontMetrics(designedFont()).lineSpacing();
    QVERIFY(rows.size() >= rowsFit);
    for (const QString &row : rows.first(rows.size() - 1))
        QVERIFY2(row == QString(row.size(), 'x'), qPrintable(row));
    // It paints as it lays out: the bottom row looks as its text does alone at the top of a view.
    Transcript lastRow;
    append(lastRow, rows.last().toLatin1());
    const QRect area = shown.view.textArea();
    const int pitch = QFontMetrics(designedFont()).lineSpacing();
    const QRect band(area.left(), area.top(), area.width(), pitch);
    QCOMPARE(shown.image().copy(band.translated(0, area.bottom() - band.bottom())),
             Shown(&lastRow).image().copy(band));

    // A short line after it shows below the long line's tail.
    append(transcript, "\r\nshort");
    const QStringList after = shown.view.visibleRows();
    QCOMPARE(after.last(), QStringLiteral("short"));
    QVERIFY(after[after.size() - 2].endsWith(QStringLiteral(" THE END")));
}

void TestTranscriptView::growingLineKeepsItsRows_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("shownFrom"); // bytes of the line already there when the view first shows it
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("breaksAnywhere"); // no blanks: every row but the last is full to the edge

    QByteArray records;
    for (int n = 0; records.size() < 6000; ++n)
        records +=
            QByteArray::number(n).rightJustified(4, '0') + ",12." + QByteArray::number(n % 97) + "\x04\r";
    QByteArray noise;
    quint32 state = 12345;
    while (noise.size() < 5000) {
        state = state * 1103515245 + 12345;
        noise += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"[(state >> 16) % 62];
    }
    QTest::newRow("records without LF, by 3 bytes") << records << 0 << 3 << false;
    QTest::newRow("noise, byte by byte") << noise << 0 << 1 << true;
    QTest::newRow("noise, first shown when long") << noise << 3000 << 1 << true;
}

// As bytes of a long line arrive, its complete rows only move up as new rows come below them; new
// bytes fill the last row.
void TestTranscriptView::growingLineKeepsItsRows()
{
    QFETCH(QByteArray, line);
    QFETCH(int, shownFrom);
    QFETCH(int, step);
    QFETCH(bool, breaksAnywhere);
    Transcript transcript;
    append(transcript, "before\n");
    append(transcript, line.first(shownFrom));
    Shown shown(&transcript);

    QStringList before = shown.view.visibleRows();
    for (qsizetype at = shownFrom; at < line.size(); at += step) {
        append(transcript, line.sliced(at, std::min<qsizetype>(step, line.size() - at)));
        const QStringList after = shown.view.visibleRows();
        const QStringList complete = before.first(before.size() - 1);
        qsizetype scrolled = 0;
        while (scrolled < complete.size() &&
               after.first(std::min(after.size(), complete.size() - scrolled)) != complete.sliced(scrolled))
            ++scrolled;
        QVERIFY2(complete.isEmpty() || scrolled < complete.size(),
                 qPrintable(QStringLiteral("at byte %1:\n%2\nbecame\n%3")
                                .arg(at)
                                .arg(before.join('\n'), after.join('\n'))));
        if (breaksAnywhere)
            QVERIFY2(after[before.size() - 1 - scrolled].startsWith(before.last()),
                     qPrintable(after.join('\n')));
        before = after;
    }
    QVERIFY2(before.join(QString()).endsWith(TranscriptView::displayText(transcript.line(1).last(200))),
             qPrintable(before.join('\n')));
}

void TestTranscriptView::usesTheWidgetFont()
{
    Transcript transcript;
    for (int i = 0; i < 1000; ++i)
        append(transcript, "row\n");
    Shown shown(&transcript);
    const qsizetype smallRows = shown.view.visibleRows().size();
    QFont large = designedFont();
    large.setPixelSize(22);
    shown.view.setFont(large);
    const qsizetype largeRows = shown.view.visibleRows().size();
    QVERIFY2(largeRows * 3 < smallRows * 2,
             qPrintable(QStringLiteral("%1 %2").arg(smallRows).arg(largeRows)));
}

void TestTranscriptView::nothingToShow()
{
    Shown none(nullptr);
    QVERIFY(none.view.visibleRows().isEmpty());
    const QImage blank = none.image();

    Transcript transcript;
    Shown empty(&transcript);
    QVERIFY(empty.view.visibleRows().isEmpty());
    QCOMPARE(empty.image(), blank);

    // An empty line after an LF is shown as a row, but paints nothing.
    append(transcript, "\n");
    QCOMPARE(empty.view.visibleRows(), QStringList({"", ""}));
    QCOMPARE(empty.image(), blank);
}

namespace {

// The system's own Windows-1252 decoder: Windows' code page 1252, elsewhere Qt's ICU codec (Qt for Windows
// is built without ICU).
QString decodedByTheSystem(char byte)
{
#ifdef Q_OS_WIN
    wchar_t decoded[2] = {};
    const int size = MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, &byte, 1, decoded, 2);
    return QString::fromWCharArray(decoded, size);
#else
    QStringDecoder reference("windows-1252");
    return reference.decode(QByteArray(1, byte));
#endif
}

} // namespace

void TestTranscriptView::decodesWindows1252()
{
    const QList<int> undefined{0x81, 0x8D, 0x8F, 0x90, 0x9D};
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F)
            continue;
        const char16_t shown = TranscriptView::displayTable()[uchar(b)];
        if (undefined.contains(b)) {
            QCOMPARE(shown, u'\uFFFD');
        } else {
            const QString expected = decodedByTheSystem(char(b));
            QCOMPARE(expected.size(), 1);
            QVERIFY2(shown == expected[0].unicode(), qPrintable(QString::number(b, 16)));
        }
    }
}

void TestTranscriptView::controlBytes_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("shown");
    for (int b = 0; b < 0x20; ++b) {
        if (b != '\t' && b != '\r')
            QTest::addRow("0x%02x", b) << b << 0x2400 + b;
    }
    QTest::newRow("DEL") << 0x7F << 0x2421;
    QTest::newRow("TAB") << int('\t') << int('\t');
    QTest::newRow("CR is not drawn") << int('\r') << 0;
}

void TestTranscriptView::controlBytes()
{
    QFETCH(int, byte);
    QFETCH(int, shown);
    QCOMPARE(int(TranscriptView::displayTable()[uchar(byte)]), shown);
}

void TestTranscriptView::crIsNotDrawn()
{
    QCOMPARE(TranscriptView::displayText("\ra\r\rb\x81\xe9\x80\r"), QStringLiteral("ab\uFFFD\u00E9\u20AC"));
    QCOMPARE(imageOf("12,34\r\n56\r78\r"), imageOf("12,34\n5678"));
}

void TestTranscriptView::controlBytesAreVisible()
{
    const QByteArray withNul("a\0b", 3);
    QCOMPARE(TranscriptView::displayText(withNul), QStringLiteral("a\u2400b"));
    QVERIFY(imageOf(withNul) != imageOf("ab"));
    QVERIFY(imageOf("a\x1b"
                    "b") != imageOf("ab"));
    QVERIFY(imageOf("a\x7f"
                    "b") != imageOf("ab"));
    // Each control byte has a picture of its own, not a box for a missing glyph.
    QVERIFY(imageOf("\x01") != imageOf("\x03"));
    QVERIFY(imageOf("\x1b") != imageOf("\x1c"));
}

void TestTranscriptView::repaintsAreCoalesced()
{
    Transcript transcript;
    OnScreen shown(&transcript);
    PaintCounter &counter = shown.counter;
    for (int i = 0; i < 100; ++i) {
        append(transcript, "\x02record\x04\r\n");
        shown.view.transcriptChanged();
    }
    QTRY_COMPARE(counter.paints, 1);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 1);
    QCOMPARE(shown.view.visibleRows().last(), QString());

    // The next change after the paint is shown too.
    append(transcript, "last");
    shown.view.transcriptChanged();
    QTRY_COMPARE(counter.paints, 2);
    QCOMPARE(shown.view.visibleRows().last(), QStringLiteral("last"));

    // Once quiet, a change is painted on the next pass of the event loop, without waiting.
    shown.quiet();
    QCOMPARE(counter.paints, 2);
    append(transcript, "\nnext");
    shown.view.transcriptChanged();
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 3);
}

// A quiet view paints the first bytes at once, without waiting for its frame timer, and each piece after
// them while its burst lasts; then, while data flows, at most once a frame, whatever came meanwhile.
void TestTranscriptView::paintsAtOnceThenOncePerFrame()
{
    Transcript transcript;
    OnScreen shown(&transcript);
    // No more than one frame per refresh of the screen.
    const qreal rate = shown.view.screen()->refreshRate();
    QVERIFY(rate > 0);
    QVERIFY(double(shown.view.frameInterval().count()) * rate >= 1000);
    QVERIFY(double(shown.view.frameInterval().count() - 1) * rate < 1000);
    // Frames end only when the test ends them.
    shown.view.setFrameInterval(std::chrono::hours(1));
    shown.quiet();
    QVERIFY(!shown.view.isFrameRunning());
    shown.counter.paints = 0;
    const auto receive = [&](QByteArrayView bytes) {
        append(transcript, bytes);
        shown.view.transcriptChanged();
        OnScreen::settle();
    };
    const auto timersRunning = [&] { return runningTimers(shown.view).size(); };

    receive("\x02"
            "00");
    QCOMPARE(shown.counter.paints, 1);
    QVERIFY(shown.view.isFrameRunning());
    // Frames are counted, but nothing waits for a paint: no timer wakes the view for them.
    QCOMPARE(timersRunning(), 0);
    for (int piece = 1; piece < TranscriptView::kBurstFrames; ++piece) {
        receive("1,");
        QCOMPARE(shown.counter.paints, 1 + piece);
    }
    // The burst is used up: what comes now waits for the end of its frame, and a frame paints once at
    // most. A line that ends is painted at the end of its frame; one that only grows waits a frame more.
    struct Frame
    {
        QList<QByteArrayView> pieces;
        int paints;
    };
    const Frame frames[] = {
        {{"7.2,"}, 0},                // growing: waits
        {{"7.2,", "7.2,"}, 1},        // still only growing: painted at the end of the wait
        {{"7.2,", "end\x04\r\n"}, 1}, // a line ends: painted at the end of its frame
        {{"x"}, 0},                   // growing again: waits
        {{"y\r\n", "z"}, 1},          // a line ends while growth waits: painted at its frame's end
    };
    for (const Frame &frame : frames) {
        const int paints = shown.counter.paints;
        for (const QByteArrayView piece : frame.pieces) {
            receive(piece);
            QCOMPARE(shown.counter.paints, paints);
            QCOMPARE(timersRunning(), 1); // for the paint that waits
        }
        shown.view.endFrame();
        OnScreen::settle();
        QCOMPARE(shown.counter.paints, paints + frame.paints);
        if (frame.paints > 0) {
            QCOMPARE(shown.onScreen(), shown.image());
            QCOMPARE(timersRunning(), 0);
        }
    }
    QCOMPARE(shown.view.visibleRows(), QStringList({" 001,1,1,1,1,7.2,7.2,7.2,7.2,end ", "xy", "z"}));

    // Frames without a change paint nothing and give the burst back; then no timer runs.
    const int paints = shown.counter.paints;
    for (int frame = 0; frame < TranscriptView::kBurstFrames; ++frame) {
        QVERIFY(shown.view.isFrameRunning());
        shown.view.endFrame();
    }
    OnScreen::settle();
    QCOMPARE(shown.counter.paints, paints);
    QVERIFY(!shown.view.isFrameRunning());
    QCOMPARE(timersRunning(), 0);
    receive("\x02next");
    QCOMPARE(shown.counter.paints, paints + 1);

    // With the screen's frames, the timer ends them: what waited is painted, and the view comes to rest.
    for (int piece = 1; piece < TranscriptView::kBurstFrames; ++piece)
        receive(",");
    const int beforeTheTimer = shown.counter.paints;
    receive("last");
    QCOMPARE(shown.counter.paints, beforeTheTimer);
    shown.view.setFrameInterval(std::chrono::milliseconds(0));
    QTRY_COMPARE(shown.counter.paints, beforeTheTimer + 1);
    QCOMPARE(shown.onScreen(), shown.image());
    // Its last frames pass without waking it, and give the burst back all the same.
    QCOMPARE(timersRunning(), 0);
    QTRY_VERIFY(!shown.view.isFrameRunning());
    const int atRest = shown.counter.paints;
    receive("!");
    QCOMPARE(shown.counter.paints, atRest + 1);
}

// Lines that come in faster than a screenful a frame are shown half as often, as a picture of the end;
// when they slow down, frames are short again.
void TestTranscriptView::fastRowsRepaintLessOften()
{
    Transcript transcript;
    for (int i = 0; i < 100; ++i)
        append(transcript, "\x02record " + QByteArray::number(i) + "\x04\r\n");
    OnScreen shown(&transcript);
    const qsizetype rows = shown.view.visibleRows().size();
    QByteArray screenful;
    for (qsizetype i = 0; i <= rows; ++i)
        screenful += "\x02new record " + QByteArray::number(i) + "\x04\r\n";

    QVERIFY(shown.change(transcript, "\x02one more\x04\r\n"));
    QCOMPARE(shown.view.repaintInterval(), shown.view.frameInterval());
    QVERIFY(shown.change(transcript, screenful));
    QCOMPARE(shown.view.repaintInterval(),
             std::chrono::milliseconds(TranscriptView::kTurnoverRepaintInterval));
    QCOMPARE(shown.view.visibleRows().constLast(), QString());
    QCOMPARE(shown.view.visibleRows().at(rows - 2), QStringLiteral(" new record %1 ").arg(rows));
    // A line that ends meanwhile waits for the end of that longer frame, not for the next refresh.
    const int paints = shown.counter.paints;
    append(transcript, "\x02during the turnover\x04\r\n");
    shown.view.transcriptChanged();
    OnScreen::settle();
    QCOMPARE(shown.counter.paints, paints);
    const QList<QTimer *> timers = runningTimers(shown.view);
    QVERIFY(std::any_of(timers.begin(), timers.end(), [&](const QTimer *timer) {
        return timer->remainingTime() > 2 * shown.view.frameInterval().count();
    }));
    QVERIFY(shown.change(transcript, "\x02slower\x04\r\n"));
    QCOMPARE(shown.view.repaintInterval(), shown.view.frameInterval());
    // One long line that wraps into every row shown comes in no faster than the bytes do.
    QVERIFY(shown.change(transcript, QByteArray(4000, 'w')));
    QCOMPARE(shown.view.visibleRows().size(), rows);
    QVERIFY(shown.view.visibleRows().constFirst().startsWith(QLatin1Char('w')));
    QCOMPARE(shown.view.repaintInterval(), shown.view.frameInterval());
}

void TestTranscriptView::newBytesRepaintTheirRowOnly()
{
    Transcript transcript;
    for (int i = 0; i < 100; ++i)
        append(transcript, "\x02record " + QByteArray::number(i) + "\x04\r\n");
    append(transcript, "grow");
    OnScreen shown(&transcript);
    const QRect area = shown.view.textArea();
    const int pitch = QFontMetrics(designedFont()).lineSpacing();
    const QRect lastRow(area.left(), area.bottom() + 1 - pitch, area.width(), pitch);

    const qint64 layouts = shown.view.layoutCount();
    QVERIFY(shown.change(transcript, "i"));
    // The last row only, and as far as ink reaches: to its right the row is background before and after.
    const QRect painted = shown.counter.painted.boundingRect();
    QCOMPARE(shown.counter.painted, QRegion(painted));
    QVERIFY(lastRow.contains(painted));
    QCOMPARE(painted.left(), lastRow.left());
    QVERIFY(painted.width() >= QFontMetrics(designedFont()).horizontalAdvance(QStringLiteral("growi")));
    QVERIFY(painted.width() < lastRow.width() / 2);
    QCOMPARE(shown.view.layoutCount(), layouts + 1);
    QCOMPARE(shown.view.visibleRows().last(), QStringLiteral("growi"));
    // Looking at the rows lays nothing out again.
    QCOMPARE(shown.view.layoutCount(), layouts + 1);
}

void TestTranscriptView::newRowsScrollWhatIsDrawn()
{
    Transcript transcript;
    for (int i = 0; i < 100; ++i)
        append(transcript, "\x02record " + QByteArray::number(i) + "\x04\r\n");
    OnScreen shown(&transcript);
    const QRect area = shown.view.textArea();
    const int pitch = QFontMetrics(designedFont()).lineSpacing();
    const QImage before = shown.onScreen();
    const QStringList rowsBefore = shown.view.visibleRows();

    // The empty last row gets text and a row comes below it: the rows above are copied up one row, not
    // drawn again, and not laid out again.
    const qint64 layouts = shown.view.layoutCount();
    QVERIFY(shown.change(transcript, "\x02record 100\x04\r\n\x02record 101"));
    const QRect newRows(area.left(), area.bottom() + 1 - 2 * pitch, area.width(), 2 * pitch);
    QVERIFY2(newRows.contains(shown.counter.painted.boundingRect()),
             qPrintable(QStringLiteral("painted %1,%2 %3x%4")
                            .arg(shown.counter.painted.boundingRect().x())
                            .arg(shown.counter.painted.boundingRect().y())
                            .arg(shown.counter.painted.boundingRect().width())
                            .arg(shown.counter.painted.boundingRect().height())));
    QCOMPARE(shown.view.layoutCount(), layouts + 2);
    const QStringList rowsAfter = shown.view.visibleRows();
    QCOMPARE(rowsAfter.mid(0, rowsBefore.size() - 2), rowsBefore.mid(1, rowsBefore.size() - 2));
    QCOMPARE(rowsAfter.last(), QStringLiteral(" record 101"));
    const QRect kept(area.left(), area.top() + pitch, area.width(), area.height() - 3 * pitch);
    QCOMPARE(shown.onScreen().copy(kept), before.copy(kept.translated(0, pitch)));
}

void TestTranscriptView::partialPaintsLookLikeAFullPaint_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<int>("perPaint"); // blocks told of before the view paints
    QTest::addColumn<QFont>("font");
    QList<QByteArray> records;
    for (int i = 0; i < 15; ++i)
        records << "\x02" + QByteArray::number(i).rightJustified(4, '0') << ",7.21,\x14"
                << "412.7\x04\r\n";
    QTest::newRow("records, torn") << records << 1 << designedFont();
    QTest::newRow("records, two blocks a paint") << records << 2 << designedFont();
    QList<QByteArray> longLine{"start\n"};
    for (int i = 0; i < 40; ++i)
        longLine << "sample " + QByteArray::number(i) + ", ";
    QTest::newRow("a long line growing") << longLine << 1 << designedFont();
    QList<QByteArray> noBlanks;
    for (int i = 0; i < 25; ++i)
        noBlanks << QByteArray(37, char('A' + i % 26));
    QTest::newRow("a long word growing") << noBlanks << 1 << designedFont();
    QList<QByteArray> mixed{"first\r\n", "ctl\x01\x1b\x7f\x81\xe9\x80\t|", "tab\r\n"};
    for (int i = 0; i < 8; ++i)
        mixed << "a line that is long enough to wrap at least once in the view, number " +
                     QByteArray::number(i);
    mixed << "\x02restarted"
          << "\n\n\n"
          << "\x02"
          << "short";
    QTest::newRow("control bytes, wrapping, STX") << mixed << 1 << designedFont();
    QTest::newRow("control bytes, wrapping, STX, three blocks a paint") << mixed << 3 << designedFont();
    // New rows in one paint, in a font whose cedillas reach into the row below and whose accents on
    // capitals into the row above: a short row between two long ones, whose repaint must reach as far as
    // their ink.
    QFont reachingFont(QStringLiteral("Liberation Sans"));
    reachingFont.setPixelSize(11);
    QTest::newRow("a short row between long ones reaching into it")
        << QList<QByteArray>{"ab\r\n", QByteArray("\xb8\xc7,").repeated(12) + "\r\nab\r\n" +
                                           QByteArray("\xc0\xc9\xd6").repeated(8) + "\r\n"}
        << 1 << reachingFont;
}

void TestTranscriptView::partialPaintsLookLikeAFullPaint()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(int, perPaint);
    QFETCH(QFont, font);
    Transcript transcript;
    OnScreen shown(&transcript);
    shown.view.setFont(font);
    for (qsizetype i = 0; i < blocks.size(); i += perPaint) {
        QList<QByteArrayView> step;
        for (const QByteArray &block : blocks.mid(i, perPaint))
            step << block;
        QVERIFY(shown.change(transcript, step));
        QVERIFY2(shown.onScreen() == shown.image(), qPrintable(QStringLiteral("after block %1").arg(i)));
    }
}

#if QT_CONFIG(accessibility)
void TestTranscriptView::screenReadersReadTheShownRows()
{
    Transcript transcript;
    QByteArray words;
    while (words.size() < 200)
        words += "sample " + QByteArray::number(words.size()) + ", ";
    append(transcript, "first\n" + words + "\n\x02last line\x04\r");
    Shown shown(&transcript);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&shown.view);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Transcript"));
    QVERIFY(accessible->state().readOnly);
    QVERIFY(!accessible->state().disabled);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    const QStringList rows = shown.view.visibleRows();
    QVERIFY(rows.size() > 3); // the long line wraps
    const QString all = text->text(0, text->characterCount());
    QCOMPARE(all, rows.join('\n'));
    QCOMPARE(accessible->text(QAccessible::Value), all);
    // The caret is on the last line: a reader reaches it first.
    QCOMPARE(all.mid(text->cursorPosition()), QStringLiteral(" last line "));
    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
             QStringLiteral(" last line "));
    QCOMPARE(end, all.size());
}
#endif

void TestTranscriptView::announcementsAreThrottled()
{
    // Qt hands accessibility events only to an active screen reader bridge, which the offscreen platform
    // does not have: the announcements are taken from the view's signal.
    Transcript transcript;
    Shown shown(&transcript);
    QStringList announced;
    connect(&shown.view, &TranscriptView::textAnnounced, this,
            [&](const QString &text) { announced << text; });

    append(transcript, "\x02"
                       "first\x04\r\n");
    shown.view.transcriptChanged();
    QTRY_COMPARE(announced, QStringList({" first \n"}));

    // Records that come in quick succession are announced together, not each.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 5; ++i) {
        append(transcript, "\x02record " + QByteArray::number(i) + "\x04\r\n");
        shown.view.transcriptChanged();
        QTest::qWait(50);
    }
    append(transcript, "\x02partial");
    shown.view.transcriptChanged();
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2, 2 * TranscriptView::kAnnounceInterval);
    QVERIFY(clock.elapsed() >= TranscriptView::kAnnounceInterval * 9 / 10);
    QCOMPARE(announced[1],
             QStringLiteral(" record 0 \n record 1 \n record 2 \n record 3 \n record 4 \n partial"));

    // Quiet: no timer runs, and nothing more is announced.
    QTest::qWait(TranscriptView::kAnnounceInterval + 100);
    QCOMPARE(announced.size(), 2);
    QVERIFY(runningTimers(shown.view).isEmpty());
}

int main(int argc, char *argv[])
{
    return runTestsOrHelper<QApplication, TestTranscriptView>(argc, argv, {kDrawArgument, 3, drawView});
}
#include "tst_transcriptview.moc"
