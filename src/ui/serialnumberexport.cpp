/*
 * Exports a list of serial numbers to a CSV file chosen in a save dialog. The base class does all
 * the work in saveThroughDialog, and the two exporters differ only in the layout and the log name
 * they supply through virtual methods.
 */
#include "ui/serialnumberexport.h"

#include "base/clock.h"
#include "base/journal.h"
#include "ui/dialogs.h"

#include <exception>

// Uses the same layout() as the file's content, so the proposed name and the columns follow the
// same exporter.
QString TExportSerialNoBase::ProposedFileName() const
{
    return serialNoFileName(layout(), TClock::now());
}

bool TExportSerialNoBase::saveThroughDialog(const QList<TCalculatingSerialNo>* serials) const
{
    const QString where = className() + QStringLiteral(".SaveToFileSerialNo");
    if (!serials) {
        AddToLog(TLogLevel::Warning, where, QStringLiteral("serials parameter not assigned"));
        return false;
    }
    try {
        const QString fileName =
            TDialogs::GetSaveFileName(nullptr, QString(), ProposedFileName(), QStringLiteral("Plik CSV (*.csv)"));
        // Stays 0 when the dialog is cancelled; the debug line is written then too, with a count
        // of 0 and an empty file name.
        qsizetype written = 0;
        if (!fileName.isEmpty()) {
            writeSerialNoFile(fileName, serialNoFileContent(layout(), *serials));
            written = serials->size();
        }
        AddToLogFmt(TLogLevel::Debug, where, QStringLiteral("exported %d serial no to file %s"),
                    QVariantList{written, fileName});
        return !fileName.isEmpty();
    } catch (const std::exception& e) {
        AddToLog(TLogLevel::Error, where, QString::fromUtf8(e.what()));
    } catch (...) {
        AddToLog(TLogLevel::Error, where, QStringLiteral("unknown error"));
    }
    return false;
}

bool TExportSerialNo::SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials)
{
    return saveThroughDialog(serials);
}

bool TExportSodexoSerialNo::SaveToFileSerialNo(const QList<TCalculatingSerialNo>* serials)
{
    return saveThroughDialog(serials);
}
