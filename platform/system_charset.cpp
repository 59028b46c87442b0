#include "platform/system_charset.h"

#include <langinfo.h>

QByteArray SystemCharsetName()
{
    const QByteArray codeset = QByteArray(nl_langinfo(CODESET)).toLower();
    if (codeset.isEmpty() || codeset == "ansi_x3.4-1968")
        return "us-ascii";
    return codeset;
}
