// kasjer-cli deliveries [--pending] [--failed] [--retry ID] [--backfill PEER --from DATE [--to DATE]] [--data-dir DIR]
// The outbox of the data folder's database: one line per delivery, tab-separated (delivery id, report id, peer,
// state, attempts, last error), ordered by report. --retry puts a failed delivery back in the queue; a running
// program takes it up within a few seconds, otherwise the next start does. --backfill records deliveries to a
// peer for the counts stored on the given days before it was switched on, never a second one for a count.
// Exit codes: 0 done, 1 database failure or no such failed delivery, 2 wrong arguments.
#include "base/clock.h"
#include "base/datafolder.h"
#include "base/journal.h"
#include "base/settingsfile.h"
#include "base/version.h"
#include "cli/commands.h"
#include "reception/integrationsetup.h"
#include "storage/dbconnection.h"
#include "storage/deliverystore.h"
#include "storage/reportreader.h"

#include <QDate>
#include <QFileInfo>
#include <QSqlQuery>

#include <exception>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QCommandLineOption PendingOption(u"pending"_s, u"lists only the deliveries not yet delivered"_s);
const QCommandLineOption FailedOption(u"failed"_s, u"lists only the failed deliveries"_s);
// The third argument names a value, so this option and the three below it take one from the
// command line, while --pending and --failed above are plain flags tested with isSet().
const QCommandLineOption RetryOption(u"retry"_s, u"queues the failed delivery ID again"_s, u"ID"_s);
const QCommandLineOption BackfillOption(u"backfill"_s,
                                        u"records deliveries to PEER (defBank, SoftNet, central) for counts stored "
                                        u"before it was switched on"_s,
                                        u"PEER"_s);
const QCommandLineOption FromOption(u"from"_s, u"with --backfill: the first day"_s, u"YYYY-MM-DD"_s);
const QCommandLineOption ToOption(u"to"_s, u"with --backfill: the last day, today when left out"_s, u"YYYY-MM-DD"_s);

// One line, with the error kept on it whatever it holds.
QString deliveryLine(const TDelivery& d)
{
    // Worked on as a copy because replace() changes the string in place and the delivery is const.
    // Each tab, CR and LF becomes one space, so an error "timeout\r\nretry" prints with two spaces
    // between the words and the line still splits into six fields.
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
                      u"deliveries [--pending] [--failed] [--retry ID] [--backfill PEER --from YYYY-MM-DD "
                      u"[--to YYYY-MM-DD]] [--data-dir DIR]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override
    {
        // An option has to be listed here for the parser to know it: QCommandLineParser answers
        // isSet() with false, and a warning, for one that was never added to it.
        return {PendingOption, FailedOption, RetryOption, BackfillOption, FromOption, ToOption, DataDirOption};
    }
    QString details() const override
    {
        return u"One tab-separated line per delivery: delivery id, report id, peer, state, attempts, last error. A "
               u"delivery queued again is taken up by the running program within a few seconds.\n"
               u"--backfill records a delivery to PEER for every count stored from --from to --to (the days the "
               u"counts were stored) that the peer takes and that has none for it yet, so running it twice changes "
               u"nothing; the peer must be switched on in kasjer.ini.\n"
               u"Exit codes: 0 done, 1 database failure or no such failed delivery, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override;

private:
    int backfill(const QCommandLineParser& parser);
};

// Works in three passes: collects the counts stored in the range, reads each one to ask the peer's
// rule whether it takes it, then hands the accepted ones to the store in a single call. Arguments,
// database file and peer are checked first, so a refusal on any of these comes before the journal
// or the database is opened.
int TDeliveriesCommand::backfill(const QCommandLineParser& parser)
{
    const QString peer = parser.value(BackfillOption);
    if (!parser.isSet(FromOption))
        return usageError(u"--backfill needs --from YYYY-MM-DD"_s);
    const std::optional<QDate> from = cliDay(parser.value(FromOption));
    // Only a missing --to means today; one that is given but cannot be read as a day leaves this
    // empty and ends in the usage error below.
    const std::optional<QDate> to =
        parser.isSet(ToOption) ? cliDay(parser.value(ToOption)) : std::optional<QDate>(TClock::now().date());
    if (!from || !to)
        return usageError(u"--from and --to take a day as YYYY-MM-DD"_s);
    // Equal days pass, and select the counts of that one day.
    if (*to < *from)
        return usageError(u"--to is before --from"_s);

    // Has to come before the TDataFolder paths below are asked for, since --data-dir decides which
    // folder they lie in.
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
    const QString path = TDataFolder::databasePath();
    if (!QFileInfo::exists(path))
        return failure(u"no database %1"_s.arg(path));
    const TConfiguration configuration(TDataFolder::iniPath());
    QString why;
    // Without a rule there is no telling which counts the peer takes or where they go, so the
    // command stops here with the text left in why.
    const std::optional<TIntegrationSetup::TPeerRule> rule = TIntegrationSetup::PeerRule(configuration, peer, &why);
    if (!rule)
        return failure(why);

    TJournal::open(TDataFolder::path(), u"kasjer-cli"_s, TDataFolder::programPath(), GetAppVersion());
    TDbConnection db(u"kasjer-cli-deliveries"_s);
    if (!db.startUp(path))
        return failure(db.lastFailure().describe(path));
    try {
        QSqlQuery query(db.database());
        query.setForwardOnly(true);
        // The upper bound is the day after --to and is excluded, so times during the last day
        // still match. With --from 2024-03-01 --to 2024-03-02 the bounds are 2024-03-01 and
        // 2024-03-03, and a count of 2024-03-02 23:59 is included.
        execSql(
            query,
            uR"(SELECT "id", "id_user" FROM "main"."reports" WHERE "date" >= :from AND "date" < :until ORDER BY "id")"_s,
            {{u"from"_s, from->toString(Qt::ISODate)}, {u"until"_s, to->addDays(1).toString(Qt::ISODate)}});
        // Pairs of report id and user id, with -1 standing for a count stored without a user. They
        // are collected in full so that the select is over before the reports are read and the
        // deliveries written.
        QList<QPair<qint32, qint32>> stored;
        while (query.next())
            stored.append({query.value(0).toInt(), query.value(1).isNull() ? -1 : query.value(1).toInt()});
        // Ends the select, so that it is no longer active on the connection during the work below.
        query.finish();

        QSqlQuery reading(db.database());
        TDBAdapter reader(reading);
        QList<QPair<qint32, QString>> taken;
        int unreadable = 0;
        for (const auto& [idReport, idUser] : std::as_const(stored)) {
            const std::unique_ptr<TCalculating> report = reader.ReportAsObject(idReport);
            // A count that cannot be read is tallied and passed over, so it does not keep the
            // others from getting their deliveries; the tally decides the exit code at the end.
            if (!report) {
                ++unreadable;
                continue;
            }
            // The destination is worked out for each count from its user id, so counts taken for
            // the same peer may carry different ones.
            if (rule->takes(*report))
                taken.append({idReport, rule->destination(idUser)});
        }
        TDeliveryStore store(db.database());
        // The result is the number of deliveries newly recorded, and the summary derives the rest
        // from it. With 10 counts stored, 6 taken and 4 made, it reports 2 that already had one.
        const int made = store.backfill(peer, taken, formatDbDateTime(TClock::now()));
        const QString summary = u"%1 deliveries to %2 recorded: %3 counts stored from %4 to %5, %6 of them for %2, "
                                u"%7 already had one"_s.arg(made)
                                    .arg(peer)
                                    .arg(stored.size())
                                    .arg(from->toString(Qt::ISODate), to->toString(Qt::ISODate))
                                    .arg(taken.size())
                                    .arg(taken.size() - made);
        AddToLog(TLogLevel::Information, u"TDeliveries.backfill"_s, summary);
        cliPrintLine(stdout, summary);
        // Checked after the summary is printed: the deliveries for the readable counts are already
        // recorded, and the failure tells only of those left out.
        if (unreadable > 0) {
            const QString problem = u"%1 stored counts cannot be read and got no delivery"_s.arg(unreadable);
            AddToLog(TLogLevel::Error, u"TDeliveries.backfill"_s, problem);
            return failure(problem);
        }
    } catch (const std::exception& e) {
        return failure(u"cannot record the deliveries: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    return 0;
}

// Settles all questions about the arguments first, then either passes on to backfill() or opens
// the database itself to list or to requeue.
int TDeliveriesCommand::run(const QCommandLineParser& parser)
{
    TDeliveryStore::TFilter filter;
    filter.pending = parser.isSet(PendingOption);
    filter.failed = parser.isSet(FailedOption);
    // Empty means no --retry was given; from here on it also serves as the switch between listing
    // and requeuing.
    std::optional<qint64> retryId;
    if (parser.isSet(RetryOption)) {
        const QString value = parser.value(RetryOption);
        bool ok = false;
        const qint64 id = value.toLongLong(&ok);
        // Text such as "12a" fails the conversion, while "0" and "-3" convert but are refused as
        // ids.
        if (!ok || id <= 0)
            return usageError(u"--retry takes a delivery id, not \"%1\""_s.arg(value));
        retryId = id;
    }
    if (retryId && (filter.pending || filter.failed))
        return usageError(u"--retry does not go with --pending or --failed"_s);
    // Comes before the check on --from and --to, so that those two reach it only when --backfill
    // is absent and can be refused there.
    if (parser.isSet(BackfillOption)) {
        if (retryId || filter.pending || filter.failed)
            return usageError(u"--backfill goes with --from, --to and --data-dir only"_s);
        return backfill(parser);
    }
    if (parser.isSet(FromOption) || parser.isSet(ToOption))
        return usageError(u"--from and --to go with --backfill"_s);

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
            // Read first because the state must be Failed and because the confirmation line needs
            // the report id and the peer, which requeue() does not return.
            const std::optional<TDelivery> delivery = store.find(*retryId);
            if (!delivery || delivery->state != TDeliveryState::Failed)
                return failure(u"no failed delivery with id %1"_s.arg(*retryId));
            // The row may have changed since it was read, as a running program works on the same
            // outbox; a refusal here is reported like an id that was not found.
            if (!store.requeue(*retryId, formatDbDateTime(TClock::now())))
                return failure(u"no failed delivery with id %1"_s.arg(*retryId));
            cliPrintLine(stdout, u"delivery %1 of report %2 to %3 queued again"_s.arg(*retryId)
                                     .arg(delivery->idReport)
                                     .arg(delivery->peer));
            return 0;
        }
        // A database without the table has no deliveries to show, so the listing is empty and
        // counts as success.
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
