#pragma once

#include <QString>

struct TDbOpenFailure;
class QWidget;

// What the operator is told when the program cannot start on its data: the database, the data folder, or a
// program folder that holds a database this run does not use. Each text names the file or folder; the
// system's own words follow as details.
QString DatabaseProblemText(const TDbOpenFailure& failure, const QString& path);
QString UserListProblemText(const QString& path, const QString& reason);
QString DataFolderProblemText(const QString& folder, const QString& reason);
QString FallbackNoticeText(const QString& leftDatabase, const QString& dataFolder);

// For the program's entry: an error dialog and a line on standard error for a data folder that cannot be
// written (no journal can be kept there to tell it).
void ShowDataFolderProblem(const QString& folder, const QString& reason, QWidget* parent = nullptr);
