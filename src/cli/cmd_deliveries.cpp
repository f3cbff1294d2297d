// kasjer-cli deliveries [--pending] [--failed] [--retry ID] [--data-dir DIR]
// The outbox of the data folder's database: one line per delivery, tab-separated (delivery id, report id, peer,
// state, attempts, last error), ordered by report. --retry puts a failed delivery back in the queue; a running
// program takes it up within a few seconds, otherwise the next start does.
// Exit codes: 0 done, 1 database failure or no such failed delivery, 2 wrong arguments.
#include "base/clock.h"
#include "base/datafolder.h"
#include "cli/commands.h"
#include "storage/dbconnection.h"
#include "storage/deliverystore.h"

#include <QFileInfo>

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString kUsage = u"deliveries [--pending] [--failed] [--retry ID] [--data-dir DIR]"_s;

int usage(const QString& problem)
{
    return CliUsageError(u"deliveries"_s, kUsage, problem);
}

int failure(const QString& message)
{
    return CliFailure(u"deliveries"_s, message);
}

// One line, with the error kept on it whatever it holds.
QString deliveryLine(const TDelivery& d)
{
    QString error = d.lastError;
    error.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    error.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringList{QString::number(d.id), QString::number(d.idReport), d.peer, d.stateText(),
                       QString::number(d.attempts), error}
        .join(QLatin1Char('\t'));
}

int deliveriesCommand(const QStringList& args)
{
    TDeliveryStore::TFilter filter;
    std::optional<qint64> retryId;
    QString dataDir;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == u"--pending"_s) {
            filter.pending = true;
        } else if (a == u"--failed"_s) {
            filter.failed = true;
        } else if (a == u"--retry"_s || a == u"--data-dir"_s) {
            if (i + 1 >= args.size())
                return usage(a + u" needs a value"_s);
            const QString value = args.at(++i);
            if (a == u"--data-dir"_s) {
                dataDir = value;
                continue;
            }
            bool ok = false;
            const qint64 id = value.toLongLong(&ok);
            if (!ok || id <= 0)
                return usage(u"--retry takes a delivery id, not \"%1\""_s.arg(value));
            retryId = id;
        } else {
            return usage(u"unknown argument %1"_s.arg(a));
        }
    }
    if (retryId && (filter.pending || filter.failed))
        return usage(u"--retry does not go with --pending or --failed"_s);

    if (!dataDir.isEmpty()) {
        if (!QFileInfo(dataDir).isDir())
            return failure(u"no data folder %1"_s.arg(dataDir));
        TDataFolder::setOverride(dataDir);
    }
    const QString path = TDataFolder::databasePath();
    // Opening would create an empty database.
    if (!QFileInfo::exists(path))
        return failure(u"no database %1"_s.arg(path));
    TDbConnection db(u"kasjer-cli-deliveries"_s);
    // Listing only reads and runs beside the program; queuing again writes one row.
    if (!(retryId ? db.startUp(path) : db.openReadOnly(path)))
        return failure(db.lastFailure().describe(path));
    try {
        TDeliveryStore store(db.database());
        if (retryId) {
            const std::optional<TDelivery> delivery = store.find(*retryId);
            if (!delivery || delivery->state != TDeliveryState::Failed)
                return failure(u"no failed delivery with id %1"_s.arg(*retryId));
            if (!store.requeue(*retryId, FormatDbDateTime(TClock::now())))
                return failure(u"no failed delivery with id %1"_s.arg(*retryId));
            CliPrintLine(stdout, u"delivery %1 of report %2 to %3 queued again"_s.arg(*retryId)
                                     .arg(delivery->idReport)
                                     .arg(delivery->peer));
            return 0;
        }
        if (!store.hasTable())
            return 0;
        for (const TDelivery& d : store.list(filter))
            CliPrintLine(stdout, deliveryLine(d));
    } catch (const std::exception& e) {
        return failure(u"cannot read the deliveries: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    return 0;
}

const TCliCommand deliveries(u"deliveries"_s, kUsage, deliveriesCommand);

} // namespace
