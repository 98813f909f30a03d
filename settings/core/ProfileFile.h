// ProfileFile: reads and writes one INI ("profile") file the way the Windows private-profile functions do,
// so fumo.ini keeps its format, and a hand-edited file keeps every byte we were not asked to change.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class ProfileFile
{
public:
    // A file larger than this reads as if it were missing, and is never rewritten (its tail could not be
    // kept). fumo.ini holds a few lines; the cap only keeps a stray big file from being loaded whole.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    explicit ProfileFile(QString path) : m_path(std::move(path)) {}
    // Files that stand in for this one while it does not exist, such as one an earlier installation left
    // elsewhere: reads come from the first of them that exists, and the first write starts from its bytes,
    // so its other sections and comments carry over. Writes only ever go to path.
    ProfileFile(QString path, QStringList fallbacks)
        : m_path(std::move(path)), m_fallbacks(std::move(fallbacks))
    {}

    QString path() const { return m_path; }

    // The value of key in section, as raw bytes. Section and key names match without regard to ASCII
    // case; spaces and tabs around names and values are ignored, and one pair of matching quotes around
    // the value is dropped. The first matching section and key win. Lines end in LF or CR LF.
    // A missing file, section or key gives a null QByteArray; a key with nothing after '=' gives an
    // empty, non-null one. A file that cannot be read (missing, not a regular file, unreadable, larger
    // than kMaxFileSize) reads as missing.
    QByteArray readString(QByteArrayView section, QByteArrayView key) const;

    // Sets key in section to value, creating the folder, the file, the section and the key as needed.
    // Only the value's bytes change (or one line, or one section, is added); every other byte of the
    // file stays as it was. New lines end as the file's first line does; in a file with no line end yet,
    // as the system's text files do (CR LF on Windows, LF elsewhere). The file is replaced atomically. Throws
    // PlatformError "Unable to write to <path>" when the file cannot be written, or cannot be read in full
    // first (rewriting it would lose what could not be read); the old file is then left untouched. Section
    // and key must be non-empty names without line breaks, '=', ']' or a leading '[' or ';', and value must
    // hold no line break: anything else would write a different line structure than asked for, so it throws
    // std::invalid_argument.
    void writeString(QByteArrayView section, QByteArrayView key, QByteArrayView value);

private:
    // The file reads come from: path while it exists, else the first fallback that exists, else path.
    QString source() const;

    QString m_path;
    QStringList m_fallbacks;
};
