// The period rule of every text fumo shows: a sentence gets its final period only when its last character
// sorts after the period, so that a system message that already ends in one does not end in two.
#pragma once

#include <QString>

inline QString withFinalPeriod(const QString &text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}
