// The program's windows at the display scaling the test runs under (QT_SCALE_FACTOR; CTest runs it at 100,
// 125 and 150 %): no text of the main window, the settings dialog, the about box or the message boxes is
// cut off. Each text is drawn as its widget draws it (font, alignment, wrapping, the place the style
// gives it) into an image at the scale factor, and every visible pixel of it must fall inside the place
// the widget has for it and inside every window around that.
#include "About.h"
#include "ConfigFolder.h"
#include "ModalDriver.h"
#include "WindowLook.h"
#include "fumo.h"
#include "setting.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QWindow>
#include <optional>

namespace {

// The scale factor the run asks for; 1 when it asks for none.
qreal requestedScale()
{
    bool ok = false;
    const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? scale : 1.0;
}

struct PlacedText
{
    QString text;
    QRect rect; // where the widget draws it, in the widget's coordinates
    int flags;
};

QStyleOptionButton buttonOption(const QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    return option;
}

// The texts a widget draws and the places it draws them in; none for a widget that draws no text.
std::optional<PlacedText> placedText(const QWidget *widget)
{
    const QStyle *style = widget->style();
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return std::nullopt;
        const int margin = label->margin();
        const int wrap = label->wordWrap() ? Qt::TextWordWrap : 0;
        return PlacedText{label->text(), label->contentsRect().adjusted(margin, margin, -margin, -margin),
                          int(label->alignment()) | wrap};
    }
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
        const QStyleOptionButton option = buttonOption(button);
        QRect rect = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // The icon sits before the text, as QCommonStyle draws a push button's label.
        if (!button->icon().isNull())
            rect.setLeft(rect.left() + button->iconSize().width() + 4);
        return PlacedText{button->text(), rect, Qt::AlignCenter | Qt::TextShowMnemonic};
    }
    if (const auto *button = qobject_cast<const QRadioButton *>(widget)) {
        const QStyleOptionButton option = buttonOption(button);
        return PlacedText{button->text(),
                          style->subElementRect(QStyle::SE_RadioButtonContents, &option, button),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic};
    }
    if (const auto *button = qobject_cast<const QCheckBox *>(widget)) {
        const QStyleOptionButton option = buttonOption(button);
        return PlacedText{button->text(), style->subElementRect(QStyle::SE_CheckBoxContents, &option, button),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic};
    }
    if (const auto *box = qobject_cast<const QGroupBox *>(widget)) {
        if (box->title().isEmpty())
            return std::nullopt;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect rect = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        return PlacedText{box->title(), rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic};
    }
    return std::nullopt;
}

// A text drawn into place at the scale factor, in the widget's coordinates: the box around its clearly
// visible pixels, and the box of its laid-out lines.
struct DrawnText
{
    QRectF ink;
    QRectF lines;
};

DrawnText drawnText(const PlacedText &placed, const QFont &font, qreal scale)
{
    // Room all round for text that runs out of its place.
    const int room = 4 * placed.rect.height() + 200;
    const QRect canvas = placed.rect.adjusted(-room, -room, room, room);
    QImage image((QSizeF(canvas.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    DrawnText drawn;
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.translate(-canvas.topLeft());
        // Not clipped to the place, unlike the widget's own drawing: what falls outside is what is cut off.
        painter.drawText(QRectF(placed.rect), placed.flags | Qt::TextDontClip, placed.text, &drawn.lines);
    }
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) >= 128) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    if (right >= 0) {
        drawn.ink = QRectF(left / scale, top / scale, (right - left + 1) / scale, (bottom - top + 1) / scale)
                        .translated(canvas.topLeft());
    }
    return drawn;
}

QString describe(const QRectF &rect)
{
    return QStringLiteral("(%1, %2) %3 x %4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Every text of the window (its visible widgets') that is cut off, with where it lies and where it would
// have to fit.
QStringList clippedTexts(QWidget *window, qreal scale)
{
    QStringList clipped;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : std::as_const(widgets)) {
        if (!widget->isVisibleTo(window))
            continue;
        const std::optional<PlacedText> placed = placedText(widget);
        if (!placed)
            continue;
        const DrawnText drawn = drawnText(*placed, widget->font(), scale);
        const QRectF &ink = drawn.ink;
        if (ink.isNull())
            continue;
        // What shows of the widget: its part of every widget around it, and of itself its place when the
        // lines do not fit there, as QPainter::drawText clips to the place only then. A glyph that rises
        // above lines that fit, into a margin of the widget (the message boxes' texts under Windows'
        // fonts), is drawn whole.
        QRectF shown = QRectF(widget->rect());
        if (!QRectF(placed->rect).contains(drawn.lines))
            shown &= QRectF(placed->rect);
        for (QWidget *outer = widget->parentWidget(); outer && widget != window;
             outer = outer == window ? nullptr : outer->parentWidget())
            shown &= QRectF(outer->rect()).translated(-widget->mapTo(outer, QPoint(0, 0)));
        // Half a pixel for the antialiased edge of a glyph.
        if (!shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(ink)) {
            clipped << QStringLiteral("%1 \"%2\" in %3: drawn over %4, room %5")
                           .arg(QString::fromLatin1(widget->metaObject()->className()), placed->text,
                                widget->objectName().isEmpty() ? QStringLiteral("?") : widget->objectName(),
                                describe(ink), describe(shown));
        }
    }
    return clipped;
}

} // namespace

class TestScaling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_checked.clear(); }
    void detectsTextThatRunsOutOfItsPlace_data();
    void detectsTextThatRunsOutOfItsPlace();
    void mainWindowAndItsMessageBoxes();
    void settingsDialogAtStartUp();
    void aboutBox();

private:
    // Shows the window and checks its texts at the run's scale factor.
    void checkTexts(QWidget *window, const QString &name);

    qreal m_scale = 1;
    QStringList m_checked;
};

void TestScaling::initTestCase()
{
    installFontSubstitutions();
    m_scale = requestedScale();
    QWidget probe;
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    // A run whose scale factor does not reach the windows would check 100 % again and pass.
    QCOMPARE(probe.windowHandle()->devicePixelRatio(), m_scale);
}

void TestScaling::checkTexts(QWidget *window, const QString &name)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QStringList clipped = clippedTexts(window, m_scale);
    QVERIFY2(clipped.isEmpty(),
             qPrintable(QStringLiteral("at %1 %: %2: %3").arg(m_scale * 100).arg(name, clipped.join("; "))));
    m_checked << name;
}

// The check itself: a text that fits passes, and texts that do not fit their place, or that fit their
// own widget but not the window around it, are caught.
void TestScaling::detectsTextThatRunsOutOfItsPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("labelSize");
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<bool>("cut");

    QTest::newRow("fits") << "COM 1" << QSize(60, 20) << 100 << false;
    QTest::newRow("too wide for the label")
        << "Fumolex Communication Software" << QSize(60, 20) << 300 << true;
    QTest::newRow("too low for the label") << "COM 1" << QSize(60, 5) << 100 << true;
    QTest::newRow("label wider than its window")
        << "Fumolex Communication Software" << QSize(290, 20) << 100 << true;
}

void TestScaling::detectsTextThatRunsOutOfItsPlace()
{
    QFETCH(QString, text);
    QFETCH(QSize, labelSize);
    QFETCH(int, windowWidth);
    QFETCH(bool, cut);

    QWidget window;
    window.setFixedSize(windowWidth, 40);
    auto *label = new QLabel(text, &window);
    label->setObjectName(QStringLiteral("probe"));
    label->setFont(windowFont(11));
    label->setGeometry(QRect(QPoint(5, 5), labelSize));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList clipped = clippedTexts(&window, m_scale);
    QCOMPARE(clipped.isEmpty(), !cut);
}

// The main window with the longest texts of its status bar ("Not Connected!" after a port that failed,
// today's date in the short format), the error box that reports the port, and the information box of
// "Transfer samples".
void TestScaling::mainWindowAndItsMessageBoxes()
{
    const ConfigFolder config("[Application]\nComport=3\n[Ports]\nCOM3=/dev/fumo-no-such-device\n");
    ModalDriver modals;
    const auto checkBox = [this](const QString &name) {
        return [this, name](QWidget *box) {
            checkTexts(box, name);
            ModalDriver::pressOk(box);
        };
    };
    modals.then(checkBox(QStringLiteral("the error box of a port that cannot be opened")));
    TMainForm form;
    QCOMPARE(modals.seen().size(), 1);
    checkTexts(&form, QStringLiteral("the main window"));

    modals.then(checkBox(QStringLiteral("the information box of Transfer samples")));
    form.findChild<QAction *>(QStringLiteral("Downloading1"))->trigger();
    QCOMPARE(modals.seen().size(), 2);
    QCOMPARE(m_checked.size(), 3);
}

// Without a stored port the program says so in an information box and asks in the settings dialog; left
// without a choice, the error box reports that the port has no device.
void TestScaling::settingsDialogAtStartUp()
{
    const ConfigFolder config;
    ModalDriver modals;
    modals.then([this](QWidget *box) {
        checkTexts(box, QStringLiteral("the information box of a missing port setting"));
        ModalDriver::pressOk(box);
    });
    modals.then([this](QWidget *dialog) {
        QVERIFY(qobject_cast<TfrmSetting *>(dialog));
        checkTexts(dialog, QStringLiteral("the settings dialog"));
        ModalDriver::pressEscape(dialog);
    });
    modals.then([this](QWidget *box) {
        checkTexts(box, QStringLiteral("the error box of a port with no device"));
        ModalDriver::pressOk(box);
    });
    TMainForm form;
    QCOMPARE(modals.seen().size(), 3);
    QCOMPARE(m_checked.size(), 3);
}

void TestScaling::aboutBox()
{
    TAboutBox box;
    checkTexts(&box, QStringLiteral("the about box"));
}

QTEST_MAIN(TestScaling)
#include "tst_scaling.moc"
