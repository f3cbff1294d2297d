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

const QCommandLineOption PendingOption(u"pending"_s, u"lists only the deliveries not yet delivered"_s);
const QCommandLineOption FailedOption(u"failed"_s, u"lists only the failed deliveries"_s);
const QCommandLineOption RetryOption(u"retry"_s, u"queues the failed delivery ID again"_s, u"ID"_s);

// One line, with the error kept on it whatever it holds.
QString deliveryLine(const TDelivery& d)
{
    QString error = d.lastError;
    error.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    error.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringList{QString::number(d.id), QString::number(d.idReport), d.peer,
                       d.stateText(),         QString::number(d.attempts), error}
        .join(QLatin1Char('\t'));
}

class TDeliveriesCommand : public TCliCommand
{
public:
    TDeliveriesCommand()
        : TCliCommand(u"deliveries"_s,
                      u"lists the deliveries to the bank, the cash desk and the central record; queues a failed one "
                      u"again"_s,
                      u"deliveries [--pending] [--failed] [--retry ID] [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override
    {
        return {PendingOption, FailedOption, RetryOption, DataDirOption};
    }
    QString details() const override
    {
        return u"One tab-separated line per delivery: delivery id, report id, peer, state, attempts, last error. A "
               u"delivery queued again is taken up by the running program within a few seconds.\n"
               u"Exit codes: 0 done, 1 database failure or no such failed delivery, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override;
};

int TDeliveriesCommand::run(const QCommandLineParser& parser)
{
    TDeliveryStore::TFilter filter;
    filter.pending = parser.isSet(PendingOption);
    filter.failed = parser.isSet(FailedOption);
    std::optional<qint64> retryId;
    if (parser.isSet(RetryOption)) {
        const QString value = parser.value(RetryOption);
        bool ok = false;
        const qint64 id = value.toLongLong(&ok);
        if (!ok || id <= 0)
            return usageError(u"--retry takes a delivery id, not \"%1\""_s.arg(value));
        retryId = id;
    }
    if (retryId && (filter.pending || filter.failed))
        return usageError(u"--retry does not go with --pending or --failed"_s);

    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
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
            if (!store.requeue(*retryId, formatDbDateTime(TClock::now())))
                return failure(u"no failed delivery with id %1"_s.arg(*retryId));
            cliPrintLine(stdout, u"delivery %1 of report %2 to %3 queued again"_s.arg(*retryId)
                                     .arg(delivery->idReport)
                                     .arg(delivery->peer));
            return 0;
        }
        if (!store.hasTable())
            return 0;
        for (const TDelivery& d : store.list(filter))
            cliPrintLine(stdout, deliveryLine(d));
    } catch (const std::exception& e) {
        return failure(u"cannot read the deliveries: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    return 0;
}

TDeliveriesCommand deliveries;

} // namespace
