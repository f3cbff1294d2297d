#pragma once

#include <QDialog>
#include <QSqlQuery>

class QLabel;
class QPushButton;
class QTableWidget;

// "Lista podejrzanych numerów": the suspect list as kept in the database, imported from CSV and cleared.
// Reachable for the groups that manage users.
class TfrmSuspectList : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmSuspectList(QSqlQuery& query, QWidget* parent = nullptr);

    // Reloads the grid from the database.
    void Refresh();
    // Asks for a file and imports it; returns how many numbers were added (-1 when nothing was read).
    int ImportFile();
    // Asks for confirmation and empties the list; returns whether it was emptied.
    bool ClearList();

    QTableWidget* sgSuspects = nullptr;
    QLabel* lbCount = nullptr;
    QPushButton* btImport = nullptr;
    QPushButton* btClear = nullptr;

private:
    QSqlQuery& FQuery;
};
