// Reading an RTF file into the QTextDocument that a text window shows.
#pragma once

#include "RtfReader.h"

class QTextDocument;

// Replaces the contents of document with the text of rtf, read by the RTF reader (see RtfReader.h).
void readRtf(QByteArrayView rtf, QTextDocument *document);
