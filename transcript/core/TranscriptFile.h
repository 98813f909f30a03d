// Saving the transcript as a text file: every line's bytes exactly as received, each followed by CR LF.
#pragma once

#include <QString>

class Transcript;

// Writes the transcript to path, replacing any file there. The new content goes to a temporary file beside
// it first, so a failed save leaves an older file at path as it was. Throws PlatformError when the file
// cannot be created or written.
void saveTranscript(const Transcript &transcript, const QString &path);
