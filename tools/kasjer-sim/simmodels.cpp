#include "simmodels.h"

#include <QDir>

#include <algorithm>

using namespace Qt::StringLiterals;

const QList<TSimModel>& SimModels()
{
    static const QList<TSimModel> models = {
        {1, u"sarnix"_s, u"Norvex Sarnix"_s, QByteArray("\r\n").repeated(6), QByteArray("\r\n")},
        {2, u"tornel"_s, u"Norvex Tornel"_s, QByteArray("\n").repeated(6), QByteArray("\n")},
        {3, u"pelta"_s, u"Norvex Pelta"_s, QByteArray("VB@"), QByteArray("\r\n")},
        {4, u"korvo"_s, u"Norvex Korvo"_s, QByteArray("\r\n").repeated(6), QByteArray("\r\n")},
    };
    return models;
}

std::optional<TSimModel> SimModelFromArgument(const QString& value)
{
    QString wanted = value.trimmed().toLower();
    if (wanted == "vendra"_L1)
        wanted = u"sarnix"_s;
    for (const TSimModel& model : SimModels()) {
        if (wanted == model.key || wanted == QString::number(model.id))
            return model;
    }
    return std::nullopt;
}

namespace {

bool isLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

QByteArray WithEndMarker(const QByteArray& printout, const TSimModel& model)
{
    if (printout.endsWith(model.endMarker))
        return printout;
    // Text files saved by an editor end with a line break or a few: they stand for the marker, and
    // keeping them would leave stray blank lines in front of the next printout on the line.
    QByteArray body = printout;
    while (!body.isEmpty() && isLineBreak(body.back()))
        body.chop(1);
    if (body.endsWith(model.endMarker))
        return body;
    const bool markerIsLineBreaks = std::all_of(model.endMarker.cbegin(), model.endMarker.cend(), isLineBreak);
    // A marker made of printable characters stands on a line of its own, as the machine prints it.
    if (markerIsLineBreaks || body.isEmpty())
        return body + model.endMarker;
    return body + model.lineBreak + model.endMarker;
}

QStringList SimSamplePaths(const TSimModel& model)
{
    const QDir folder(u":/"_s + model.key);
    QStringList paths;
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names)
        paths << folder.filePath(name);
    return paths;
}
