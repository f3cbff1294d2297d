// kasjer-cli alerts [--data-dir DIR] [--from DAY] [--to DAY] [--json]
// Lists the alerts kept with the stored counts of a range of days (by the day the count was stored), newest
// count first: one tab-separated line per alert (report number, date, kind, state, confirmed by, text), or with
// --json one array of objects. Only reads the database. Exit codes: 0 listed (none included), 1 database
// failure, 2 wrong arguments.
#include "base/datafolder.h"
#include "cli/commands.h"
#include "drawer/countalerts.h"
#include "storage/dbconnection.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

const QCommandLineOption JsonOption(u"json"_s, u"prints one JSON array of the alerts (UTF-8)"_s);

// An invalid time gives an empty string, so in the JSON an alert without a raise time has "" there
// and not null. No time zone is written.
QString dbTime(const QDateTime& dt)
{
    return dt.isValid() ? dt.toString(u"yyyy-MM-dd HH:mm:ss"_s) : QString();
}

// Each object has the same eight keys: a count nobody confirmed has null in confirmed_by, and an
// unresolved alert has null in both resolved_by and resolved_at. Readers can therefore rely on the
// keys being there.
QJsonObject jsonOf(const TCountAlerts::TListed& listed)
{
    const TCountAlert& a = listed.alert;
    return {
        {u"id_report"_s, a.reportId},
        {u"report_date"_s, listed.reportDate},
        {u"kind"_s, a.kind},
        {u"text"_s, a.text},
        {u"raised_at"_s, dbTime(a.raisedAt)},
        {u"confirmed_by"_s, a.confirmedBy.isEmpty() ? QJsonValue() : QJsonValue(a.confirmedBy)},
        {u"resolved_by"_s, a.resolved() ? QJsonValue(a.resolvedBy) : QJsonValue()},
        {u"resolved_at"_s, a.resolved() ? QJsonValue(dbTime(a.resolvedAt)) : QJsonValue()},
    };
}

QString plainLine(const TCountAlerts::TListed& listed)
{
    // The text is changed in a copy, so the JSON form still gives it with its own line breaks and
    // tabs.
    const TCountAlert& a = listed.alert;
    // The journal's rule for one line holds here too: a text is never broken over lines.
    QString text = a.text;
    // Tabs go as well because a tab separates the fields. Each character is replaced by itself, so
    // "a\r\nb" becomes "a", two spaces, "b".
    text.replace(u'\n', u' ').replace(u'\r', u' ').replace(u'\t', u' ');
    return QStringList{QString::number(a.reportId),
                       listed.reportDate,
                       a.kind,
                       a.stateText(),
                       a.confirmedBy.isEmpty() ? u"-"_s : a.confirmedBy,
                       text}
        .join(u'\t');
}

class TAlertsCommand : public TCliCommand
{
public:
    TAlertsCommand()
        : TCliCommand(u"alerts"_s, u"lists the alerts kept with the stored counts"_s,
                      u"alerts [--data-dir DIR] [--from DAY] [--to DAY] [--json]"_s)
    {
    }

protected:
    QList<QCommandLineOption> options() const override { return {DataDirOption, FromOption, ToOption, JsonOption}; }
    QString details() const override
    {
        return u"One tab-separated line per alert: report number, date of the count, kind (totals, duplicate, "
               u"stored_before, other_desk, suspect, reprint, declared), state, who confirmed the count, text; "
               u"newest count first. Days are those the counts were stored on. Only reads the database.\n"
               u"Exit codes: 0 listed (none included), 1 database failure, 2 wrong arguments."_s;
    }
    int run(const QCommandLineParser& parser) override;
};

int TAlertsCommand::run(const QCommandLineParser& parser)
{
    // A QDate left invalid stands for an open end, so both options can be left out on their own.
    QDate from;
    QDate to;
    if (parser.isSet(FromOption)) {
        const std::optional<QDate> day = cliDay(parser.value(FromOption));
        if (!day)
            return usageError(u"--from: \"%1\" is no day (YYYY-MM-DD)"_s.arg(parser.value(FromOption)));
        from = *day;
    }
    if (parser.isSet(ToOption)) {
        const std::optional<QDate> day = cliDay(parser.value(ToOption));
        if (!day)
            return usageError(u"--to: \"%1\" is no day (YYYY-MM-DD)"_s.arg(parser.value(ToOption)));
        to = *day;
    }
    // Compared only when both ends are given. Equal days pass and list that single day.
    if (from.isValid() && to.isValid() && to < from)
        return usageError(u"--to is before --from"_s);
    // Has to run before databasePath() is asked, because --data-dir decides which folder that path
    // lies in.
    if (const QString problem = useDataDir(parser); !problem.isEmpty())
        return failure(problem);
    const QString path = TDataFolder::databasePath();
    // A missing file is reported as a failure with its path, so a mistyped folder is not taken for
    // a database without alerts.
    if (!QFileInfo::exists(path))
        return failure(u"no database %1"_s.arg(path));

    // Declared outside the block so that the connection is closed before anything is printed.
    QList<TCountAlerts::TListed> listed;
    {
        TDbConnection db(u"kasjer-cli-alerts"_s);
        if (!db.openReadOnly(path))
            return failure(db.lastFailure().describe(path));
        // The whole list is read before the first line goes out, so a read error leaves no partial
        // listing on stdout.
        try {
            listed = TCountAlerts::list(db.FDQuery1(), from, to);
        } catch (const std::exception& e) {
            return failure(u"cannot read the database %1: %2"_s.arg(path, QString::fromUtf8(e.what())));
        }
    }
    // With no alerts this prints an empty array, while the plain form prints nothing. Both return
    // 0.
    if (parser.isSet(JsonOption)) {
        QJsonArray array;
        for (const TCountAlerts::TListed& l : std::as_const(listed))
            array.append(jsonOf(l));
        // Indented JSON ends with a newline of its own. trimmed() takes it off.
        cliPrintLine(stdout, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
        return 0;
    }
    for (const TCountAlerts::TListed& l : std::as_const(listed))
        cliPrintLine(stdout, plainLine(l));
    return 0;
}

// Constructed during static initialization, before main(), so the constructor must not need a
// running application object.
TAlertsCommand alerts;

} // namespace
