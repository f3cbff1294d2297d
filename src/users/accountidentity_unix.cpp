#include "users/accountidentity.h"

#include <unistd.h>

QString CurrentWindowsSID()
{
    // getuid cannot fail; the S-1-22-1 authority is the conventional SID space for Unix users.
    return QStringLiteral("S-1-22-1-") + QString::number(static_cast<qulonglong>(getuid()));
}
