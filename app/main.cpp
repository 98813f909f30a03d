// fumo: receives the sample records of a Fumolex instrument over a serial port, shows, saves and prints them.
#include "Application.h"
#include "ProcessTuning.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ProcessTuning::tuneMemoryAllocator();
    QApplication app(argc, argv);
    setUpApplication();
    FumoWindows windows;
    windows.mainForm.show();
    return app.exec();
}
