// The lines fumo must make of the bytes it received, from ReferenceTranscript, in Qt's types; and the
// lines a Transcript holds, to compare them with.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

class Transcript;

using Lines = QList<QByteArray>;

// What the byte rules make of the blocks, received in this order.
Lines referenceLines(const QList<QByteArray> &blocks);
// The same for bytes received in any split: the lines do not depend on it.
Lines referenceLines(const QByteArray &received);
// What "Save as Text..." writes after these bytes were received: each line followed by CR LF.
QByteArray referenceSavedFile(QByteArrayView received);

Lines linesOf(const Transcript &transcript);
