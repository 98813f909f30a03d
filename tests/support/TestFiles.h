// Reading and writing the small files a test sets up and checks.
#pragma once

#include <QByteArray>
#include <QString>

// The whole file, or "(unreadable)" when it cannot be read: a comparison with it then fails and shows why.
QByteArray readFile(const QString &path);
// Replaces the file with bytes; false, with a warning that says why, when it cannot be written. A helper's
// QVERIFY would only leave the helper, so the test verifies the result: QVERIFY(writeFile(...)).
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes);
