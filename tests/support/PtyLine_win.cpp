// The line settings of a COM port behind the serial harness cannot be read back from here.
#include "PtyPair.h"

bool PtyPair::slaveLine(Line *) const
{
    return false;
}
