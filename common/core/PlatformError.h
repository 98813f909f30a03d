// The one exception type for failures of the platform (files, printing, the configuration file).
// Commands let it unwind; the command boundary in app/ turns it into the application's error box.
#pragma once

#include <QString>
#include <stdexcept>

class PlatformError : public std::runtime_error
{
public:
    explicit PlatformError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {}

    QString message() const { return m_message; }

private:
    QString m_message;
};
