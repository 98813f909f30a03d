// The main of a test program that runs itself again as a helper process, often as another user:
// `tst_x ARGUMENT VALUE...` runs the helper with the values instead of the tests.
#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <cstdio>
#include <initializer_list>

struct TestHelper
{
    const char *argument;
    qsizetype valueCount;
    int (*run)(const QStringList &values);
};

// Runs the helper that the command line asks for, otherwise the tests of Test, each under an
// Application. A helper asked for with the wrong number of values ends the program with status 2.
template <typename Application, typename Test>
int runTestsOrHelper(int argc, char **argv, std::initializer_list<TestHelper> helpers)
{
    Application app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    for (const TestHelper &helper : helpers) {
        if (arguments.size() < 2 || arguments.at(1) != QLatin1String(helper.argument))
            continue;
        if (arguments.size() != helper.valueCount + 2) {
            std::fprintf(stderr, "%s takes %lld values\n", helper.argument, qlonglong(helper.valueCount));
            return 2;
        }
        return helper.run(arguments.mid(2));
    }
    Test test;
    return QTest::qExec(&test, argc, argv);
}

template <typename Application, typename Test>
int runTestsOrHelper(int argc, char **argv, const TestHelper &helper)
{
    return runTestsOrHelper<Application, Test>(argc, argv, {helper});
}
