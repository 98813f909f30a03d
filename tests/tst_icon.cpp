// Tests of the program's icon as the program loads it: programIcon(), from the SVG resource or, on Windows,
// its PNG renditions.
#include "WindowLook.h"

#include <QIcon>
#include <QImage>
#include <QTest>

class TestIcon : public QObject
{
    Q_OBJECT

private slots:
    void renders_data();
    void renders();
};

void TestIcon::renders_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d px", size) << size;
}

// At every size the icon fills its middle and leaves its rounded corners clear.
void TestIcon::renders()
{
    QFETCH(int, size);
    const QIcon icon = programIcon();
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(size, size));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    int opaque = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            opaque += qAlpha(image.pixel(x, y)) == 255;
    QVERIFY2(opaque > size * size / 2, qPrintable(QString::number(opaque)));
}

QTEST_MAIN(TestIcon)
#include "tst_icon.moc"
