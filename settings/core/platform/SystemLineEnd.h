// The line end of the system's own text files, one file per system (SystemLineEnd_<system>.cpp).
#pragma once

#include <QByteArray>

QByteArray systemLineEnd();
