#pragma once

#include "drawer/declaredamount.h"
#include "storage/serialindex.h"

#include <QDialog>
#include <QList>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// "Szukaj numeru seryjnego": finds a serial number, exactly or by its start ("AB12*"), across every stored
// count; a double click opens the count as the report grid would, and the hits can be saved as CSV.
class TfrmSerialSearch : public QDialog
{
    Q_OBJECT
public:
    // At most this many hits are shown; the label says when there were more.
    static constexpr int MaxHits = 1000;
    enum TColumn { colSerial, colDenom, colCurrency, colReport, colDate, colOperator, colDirection };

    // openReport opens a stored count by its number (with the read-only rules of the report grid).
    TfrmSerialSearch(QSqlQuery& query, std::function<void(int reportId)> openReport, QWidget* parent = nullptr);

    // Runs the search for the field's text; false when the text is no pattern or the search failed (said in
    // the label).
    bool Search();
    // Saves the hits shown through the save dialog; true when a file was written.
    bool ExportCsv();
    const QList<TSerialHit>& hits() const { return FHits; }
    // With cbSeal checked the field holds a seal (bag, envelope) number of a sealed deposit, searched the
    // same way, and the hits are those counts.
    const QList<TDeclaredAmounts::TSealHit>& sealHits() const { return FSealHits; }

    QLineEdit* edSerial = nullptr;
    QCheckBox* cbSeal = nullptr;
    QPushButton* btSearch = nullptr;
    QTableWidget* sgHits = nullptr;
    QLabel* lbInfo = nullptr;
    QPushButton* btExportCsv = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openRow(int row);
    bool searchSeal();
    void showHeaders();

    QSqlQuery& FQuery;
    std::function<void(int)> FOpenReport;
    QList<TSerialHit> FHits;
    QList<TDeclaredAmounts::TSealHit> FSealHits;
    // The count of each row shown.
    QList<int> FRowReports;
};
