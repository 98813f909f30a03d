// fumo: receives the sample records of a Fumolex instrument over a serial port.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fumolex Transfer Software"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Fumolex Transfer Program"));
    window.show();
    return app.exec();
}
