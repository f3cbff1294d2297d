/*
 * Gives counts stored without a printout digest one computed from their inbox files, in a single
 * pass per database. The printouts are listed first; then one transaction looks at the done flag
 * again, adds the missing digests and sets the flag, so digests and flag are committed or rolled
 * back together. All statements share one query object, which is finished after each read before
 * its next use.
 */
#include "reception/printoutdigestfill.h"

#include "base/clock.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "devices/devicecontroller.h"
#include "reception/printoutinbox.h"
#include "storage/dbconnection.h"
#include "storage/statements.h"

#include <QFile>
#include <QSet>

#include <exception>

// The inbox and the configuration are kept by reference, so both must outlive this object.
TPrintoutDigestFill::TPrintoutDigestFill(const QSqlDatabase& database, const TPrintoutInbox& inbox,
                                         const TConfiguration& configuration)
    : FQuery(database), FInbox(inbox), FConfiguration(configuration)
{
}

int TPrintoutDigestFill::run()
{
    const QString where = QStringLiteral("TDesk.fillPrintoutDigests");
    QSqlQuery& query = FQuery;
    int filled = 0;
    bool open = false;
    try {
        if (!tableExists(query, QStringLiteral("printout_digests_filled")))
            return 0;
        execSql(query, TDaoSqlite::getPrintoutDigestsFilled());
        const bool done = query.next() && query.value(0).toInt() > 0;
        query.finish();
        if (done)
            return 0;
        // The printouts came from the machine the settings name; only its end marker is left out of the digest.
        QByteArray marker;
        // An id that is no number or lies outside the range leaves the marker empty; digestOf then
        // trims only the trailing blanks and line ends.
        bool numeric = false;
        const int type = FConfiguration.GetDeviceId().trimmed().toInt(&numeric);
        if (numeric && type >= TDeviceType::Sarnix && type <= TDeviceType::Korvo)
            marker = TDevController::EndMarkerByType(static_cast<quint8>(type));
        // Listed before the transaction begins, so the write lock is not held while the day
        // folders are read.
        const QList<TInboxPrintout> printouts = FInbox.list();
        execSql(query, TDaoSqlite::beginImmediateTransaction());
        open = true;
        // Asked again under the write lock: another program may have done the fill since the first
        // look.
        execSql(query, TDaoSqlite::getPrintoutDigestsFilled());
        const bool filledMeanwhile = query.next() && query.value(0).toInt() > 0;
        query.finish();
        if (!filledMeanwhile) {
            // Grows in the loop too: when two printouts are stored as report 12, the first listed
            // gives the digest and the second is skipped.
            QSet<int> digested;
            execSql(query, TDaoSqlite::getDigestedReports());
            while (query.next())
                digested.insert(query.value(0).toInt());
            query.finish();
            for (const TInboxPrintout& p : printouts) {
                if (p.state != TPrintoutState::Stored || p.reportId <= 0 || digested.contains(p.reportId))
                    continue;
                QFile file(p.path);
                if (!file.open(QIODevice::ReadOnly)) {
                    AddToLog(TLogLevel::Warning, where,
                             QStringLiteral("cannot read %1: %2").arg(p.path, file.errorString()));
                    continue;
                }
                // Copies stored before one printout was one count are numbered, not refused.
                execSql(query, TDaoSqlite::addPrintoutDigestCopy(),
                        {{QStringLiteral("digest"), TPrintoutInbox::digestOf(file.readAll(), marker)},
                         {QStringLiteral("id_report"), p.reportId}});
                digested.insert(p.reportId);
                ++filled;
            }
            // Written even when nothing was filled, so later runs return at the first look.
            execSql(query, TDaoSqlite::addPrintoutDigestsFilled(),
                    {{QStringLiteral("filled_at"), formatDbDateTime(TClock::now())}});
        }
        query.finish();
        execSql(query, TDaoSqlite::commitTransaction());
        // Cleared only after the commit went through; a commit that throws is still rolled back
        // below.
        open = false;
        if (filled > 0)
            AddToLogFmt(TLogLevel::Information, where,
                        QStringLiteral("digests of %d earlier stored printouts recorded from the inbox"), {filled});
    } catch (const std::exception& e) {
        query.finish();
        if (open) {
            try {
                execSql(query, TDaoSqlite::rollbackTransaction());
            } catch (const std::exception&) {
                // Nothing more to undo.
            }
        }
        // Tried again at the next start; until then a reprint of such an older count is not recognised.
        AddToLog(TLogLevel::Error, where,
                 QStringLiteral("digests of earlier printouts not recorded: ") + QString::fromUtf8(e.what()));
        // Zero whatever was counted: after five inserts and a failing sixth, the rollback takes
        // all five.
        return 0;
    }
    return filled;
}
