// The main of a test program that runs itself again as a helper process, often as another user:
// `tst_x ARGUMENT VALUE...` runs the helper with the values instead of the tests.
#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <cstdio>

struct TestHelper
{
    const char *argument;
    qsizetype valueCount;
    int (*run)(const QStringList &values);
};

// Runs the helper when the command line asks for it, otherwise the tests of Test, each under an
// Application. A helper asked for with the wrong number of values ends the program with status 2.
template <typename Application, typename Test>
int runTestsOrHelper(int argc, char **argv, const TestHelper &helper)
{
    Application app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String(helper.argument)) {
        if (arguments.size() != helper.valueCount + 2) {
            std::fprintf(stderr, "%s takes %lld values\n", helper.argument, qlonglong(helper.valueCount));
            return 2;
        }
        return helper.run(arguments.mid(2));
    }
    Test test;
    return QTest::qExec(&test, argc, argv);
}
