#pragma once

#include <QString>
#include <QStringList>

class TSingleInstance;

struct TDbOpenFailure;
class QWidget;

// What the operator is told when the program cannot start on its data: the database, the data folder, or a
// program folder that holds a database this run does not use. Each text names the file or folder; the
// system's own words follow as details.
QString databaseProblemText(const TDbOpenFailure& failure, const QString& path);
// A database file found cut to 0 bytes and given a new schema: the program goes on, the operator is warned.
QString emptyDatabaseText(const QString& path);
// Printouts cut off by an earlier stop (a crash, a lost power) and kept as incomplete in the inbox folder.
QString recoveredPartialsText(int count, const QString& folder);
// Another program holds the data folder: which one, and what to do.
QString folderHeldText(const QString& folder, const QString& holder, qint64 pid);
// After a start found the folder held: true when that is said (an error message) and the program must exit
// with an error; false when the holder is the desktop program, which was asked to come forward.
bool refuseFolderHeld(const QString& folder, TSingleInstance& instance, bool silent, QWidget* parent = nullptr);
// Printouts the last close saved outside the data folder, back in the inbox.
QString heldTakenBackText(int count);
// At close: where the printouts only this run held were saved.
QString heldSavedText(const QStringList& places);
// A settings file with passwords in it that other accounts may read and this account cannot protect.
QString unprotectedSettingsText(const QString& path);
QString userListProblemText(const QString& path, const QString& reason);
QString dataFolderProblemText(const QString& folder, const QString& reason);
QString fallbackNoticeText(const QString& leftDatabase, const QString& dataFolder, bool installed = false);

// For the program's entry: an error dialog and a line on standard error for a data folder that cannot be
// written (no journal can be kept there to tell it).
void showDataFolderProblem(const QString& folder, const QString& reason, QWidget* parent = nullptr);
