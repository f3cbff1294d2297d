#pragma once

#include "model/countingresult.h"
#include "reports/serialnumberlines.h"

#include <QList>
#include <QString>

// Writes the serial numbers of one count to a CSV file that the operator names in a save dialog.
// Never raises: every failure is logged under the exporter's name and reported as false.
class TExportSerialNoBase
{
public:
    virtual ~TExportSerialNoBase() = default;

    // True when a file was written; false for no list, a cancelled dialog or a failure.
    virtual bool SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials) = 0;

    // The name offered in the save dialog, stamped with the current local time.
    QString ProposedFileName() const;

protected:
    TExportSerialNoBase() = default;

    virtual TSerialNoLayout layout() const = 0;
    // "TExportSerialNo" or "TExportSodexoSerialNo": the journal names the concrete exporter.
    virtual QString className() const = 0;

    bool saveThroughDialog(const QList<TCalculatingSerialNo>* serials) const;
};

// Export for cash counts: banknote serial numbers with their currency and denomination.
class TExportSerialNo : public TExportSerialNoBase
{
public:
    bool SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials) override;

protected:
    TSerialNoLayout layout() const override { return TSerialNoLayout::Cash; }
    QString className() const override { return QStringLiteral("TExportSerialNo"); }
};

// Export for voucher counts: the voucher numbers alone.
class TExportSodexoSerialNo : public TExportSerialNoBase
{
public:
    bool SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials) override;

protected:
    TSerialNoLayout layout() const override { return TSerialNoLayout::Voucher; }
    QString className() const override { return QStringLiteral("TExportSodexoSerialNo"); }
};
