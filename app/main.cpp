// fumo: receives the sample records of a Fumolex instrument over a serial port, shows, saves and prints them.
#include "Application.h"
#include "ProcessTuning.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ProcessTuning::tuneMemoryAllocator();
    ProcessTuning::tuneDisplayConnection();
    QApplication app(argc, argv);
    FumoProgram fumo;
    if (!fumo.start())
        return 0;
    // Leaving main destroys the windows, which closes the port.
    return app.exec();
}
