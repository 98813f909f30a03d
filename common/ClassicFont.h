// The face fumo's windows were designed with: the classic "MS Sans Serif".
#pragma once

#include <QStringList>

// The families a window font asks for, in order. On Windows "MS Sans Serif" is still there, but as a
// bitmap font that neither scales nor smooths; its TrueType successor with the same metrics, "Microsoft
// Sans Serif", comes first, and the old name stays behind it for a system without the new one (Wine).
// Elsewhere the application's font substitutions map the name to a face with similar metrics.
inline QStringList classicFontFamilies()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("MS Sans Serif")};
#else
    return {QStringLiteral("MS Sans Serif")};
#endif
}
