// Reading and writing the small files a test sets up and checks.
#pragma once

#include <QByteArray>
#include <QString>

// The whole file, or "(unreadable)" when it cannot be read: a comparison with it then fails and shows why.
QByteArray readFile(const QString &path);
// Replaces the file with bytes; a file that cannot be written fails the running test function.
void writeFile(const QString &path, const QByteArray &bytes);
