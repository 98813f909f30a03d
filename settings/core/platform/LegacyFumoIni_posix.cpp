// Linux: fumo has always kept fumo.ini in the configuration folder, so there is no earlier place to read.
#include "PortSetting.h"

QStringList legacyFumoIniPaths()
{
    return {};
}
