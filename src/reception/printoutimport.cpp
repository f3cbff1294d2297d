#include "reception/printoutimport.h"

#include "base/codepage.h"
#include "base/journal.h"
#include "reception/printoutinbox.h"
#include "reception/reportpipeline.h"

#include <QFile>

#include <exception>

TPrintoutImport::TPrintoutImport(TReportPipeline& pipeline, TPrintoutInbox& inbox) : FPipeline(pipeline), FInbox(inbox)
{
}

TPrintoutImport::TImported TPrintoutImport::importFile(const QString& path, bool again)
{
    TImported result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.text = QStringLiteral("not stored: cannot read the file: ") + file.errorString();
        return result;
    }
    file.close();
    QByteArray bytes;
    try {
        bytes = TPrintoutInbox::readPrintout(path);
    } catch (const std::exception& e) {
        // A failed read is never an empty printout.
        result.text = QStringLiteral("not stored: ") + QString::fromUtf8(e.what());
        return result;
    }
    QString inboxFile = path;
    bool copy = !FInbox.holds(path);
    if (!copy) {
        const TInboxPrintout known = FInbox.find(path);
        if (known.state == TPrintoutState::Stored) {
            if (!again) {
                result.text = QStringLiteral("not stored: already stored as id=%1 (--again stores it once more)")
                                  .arg(known.reportId);
                return result;
            }
            if (FPipeline.takenUp(path)) {
                // The same file named twice on one command line.
                result.text = QStringLiteral("not stored: taken up already by this import");
                return result;
            }
            // One printout file is one count at most: once more is a printout of its own.
            copy = true;
        }
    } else if (!again) {
        // The same text stored before, whatever file or road it came by: the cash is in the record already.
        qint32 earlier = 0;
        try {
            earlier = FPipeline.reprintOf(decodeWindows1250(bytes)).reportId;
        } catch (const std::exception& e) {
            result.text =
                QStringLiteral("not stored: cannot tell whether it was stored already: ") + QString::fromUtf8(e.what());
            return result;
        }
        if (earlier > 0) {
            result.text =
                QStringLiteral("not stored: already stored as id=%1 (--again stores it once more)").arg(earlier);
            return result;
        }
    }
    if (copy) {
        try {
            inboxFile = FInbox.receive(bytes, QStringLiteral("import"));
        } catch (const std::exception& e) {
            result.text = QStringLiteral("not stored: ") + QString::fromUtf8(e.what());
            return result;
        }
    }
    if (again && FOnStoredAgain) {
        // Stored once more on the operator's word: the count says so among its alerts.
        qint32 repeated = 0;
        try {
            repeated = FPipeline.reprintOf(decodeWindows1250(bytes)).reportId;
        } catch (const std::exception& e) {
            AddToLog(TLogLevel::Error, QStringLiteral("TDesk.importFile"), QString::fromUtf8(e.what()));
        }
        FOnStoredAgain(repeated);
    }
    const bool fromLine = false;
    FPipeline.takeUpPrintout(decodeWindows1250(bytes), inboxFile, QStringLiteral("serial"), fromLine, again);
    if (again && FOnStoredAgain)
        FOnStoredAgain(0);
    switch (FPipeline.lastOutcome()) {
    case TReportPipeline::TOutcome::Stored:
        result.stored = true;
        result.reportId = FPipeline.lastStoredId();
        result.text = QStringLiteral("stored id=%1").arg(result.reportId);
        break;
    case TReportPipeline::TOutcome::Ignored:
        result.text = QStringLiteral("not stored: blank printout");
        break;
    case TReportPipeline::TOutcome::None:
        // The same file named twice on one command line.
        result.text = QStringLiteral("not stored: taken up already by this import");
        break;
    case TReportPipeline::TOutcome::Reprint:
        result.reportId = FPipeline.lastStoredId();
        result.text = QStringLiteral("not stored: %1 (--again stores it once more)").arg(FPipeline.lastReason());
        break;
    case TReportPipeline::TOutcome::AlreadyStored:
        // Another program stored it between the look above and the store.
        result.reportId = FPipeline.lastStoredId();
        result.text = QStringLiteral("not stored: ") + FPipeline.lastReason();
        break;
    default:
        result.text = QStringLiteral("not stored: ") + FPipeline.lastReason();
        break;
    }
    if (inboxFile != path)
        result.text += QStringLiteral(" (kept in ") + inboxFile + QLatin1Char(')');
    return result;
}
