// Linux: fumo.ini lives only in the configuration folder, so there is no earlier place to read it from.
#include "PortSetting.h"

QStringList legacyFumoIniPaths()
{
    return {};
}
