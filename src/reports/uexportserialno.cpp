/*
 * Passes the list on as received, null included, and returns saveThroughDialog's result.
 */
#include "reports/uexportserialno.h"

bool TExportSerialNo::SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials)
{
    return saveThroughDialog(serials);
}
