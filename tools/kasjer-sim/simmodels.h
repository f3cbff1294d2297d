#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the simulator needs to know of each counting-machine model: how it ends a printout on the line.
struct TSimModel
{
    quint8 id = 0;
    QString key;
    QString caption;
    // The bytes after which the program hands a printout on.
    QByteArray endMarker;
    // What the machine ends its own lines with.
    QByteArray lineBreak;
};

const QList<TSimModel>& SimModels();
// Accepts the device id (1-4) or the model's name in any letter case; Vendra is served as a Sarnix.
std::optional<TSimModel> SimModelFromArgument(const QString& value);

// The printout as the machine sends it: unchanged when it already ends with the model's end marker,
// otherwise with its trailing line breaks replaced by the marker.
QByteArray WithEndMarker(const QByteArray& printout, const TSimModel& model);

// Resource paths of the built-in sample printouts of a model, in name order.
QStringList SimSamplePaths(const TSimModel& model);
