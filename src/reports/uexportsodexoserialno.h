#pragma once

#include "reports/uexportserialnobase.h"

// Export for voucher counts: the voucher numbers alone.
class TExportSodexoSerialNo : public TExportSerialNoBase
{
public:
    bool SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials) override;

protected:
    TSerialNoLayout layout() const override { return TSerialNoLayout::Voucher; }
    QString className() const override { return QStringLiteral("TExportSodexoSerialNo"); }
};
