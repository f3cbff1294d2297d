/*
 * Forwards the list unchanged; what marks it as vouchers is the class's layout() override.
 */
#include "reports/uexportsodexoserialno.h"

bool TExportSodexoSerialNo::SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials)
{
    return saveThroughDialog(serials);
}
