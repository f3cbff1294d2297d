#pragma once

#include "reports/uexportserialnobase.h"

// Export for cash counts: banknote serial numbers with their currency and denomination.
class TExportSerialNo : public TExportSerialNoBase
{
public:
    bool SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials) override;

protected:
    TSerialNoLayout layout() const override { return TSerialNoLayout::Cash; }
    QString className() const override { return QStringLiteral("TExportSerialNo"); }
};
