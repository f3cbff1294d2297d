#pragma once

#include "reports/reportdata.h"

#include <QDialog>
#include <QSqlQuery>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class TdmUsers;

// "Raporty": chooses stored reports, a date range filtered by direction, operator and currency or one report
// by its number, and previews them as the printable cash-operation report. Created once and reused; the
// operator and currency lists are refilled every time it is shown. Stores nothing.
class TfrmReport : public QDialog
{
    Q_OBJECT

public:
    // Statements run on the shared statement object; the operator list comes from the user store.
    TfrmReport(QSqlQuery& query, TdmUsers& users, QWidget* parent = nullptr);
    ~TfrmReport() override;

    int ShowModal();

    void fillUsers();
    void fillCurrency();
    // Rebuilds FReportsList for the current choices; the number of rows, 0 after a logged failure.
    int loadDataFromDB();
    TWhereClause BuildWhereClause() const;
    // Header texts, pages and the modal preview.
    void ShowReport();
    void btPreviewClick();

    // The dialog's choices as a filter; FrepId as the last "Wyświetl raport" set it.
    TReportFilter CurrentFilter() const;
    qint32 RepId() const { return FrepId; }

    QLabel* lbTitle = nullptr;
    QRadioButton* rbRange = nullptr;
    QGroupBox* gbRange = nullptr;
    QCheckBox* cbIn = nullptr;
    QCheckBox* cbOut = nullptr;
    QDateEdit* dtpFrom = nullptr;
    QDateEdit* dtpTo = nullptr;
    QComboBox* cbOperator = nullptr;
    QComboBox* cbCurrency = nullptr;
    QRadioButton* rbId = nullptr;
    QGroupBox* gbId = nullptr;
    QLineEdit* edRepId = nullptr;
    QPushButton* btPreview = nullptr;
    QPushButton* btClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateGroups();
    void paintRequested(QPrinter* printer);
    void savePdf(QWidget* parent);

    QSqlQuery& FQuery;
    TdmUsers& FUsers;
    TCalculatingRptList FReportsList;
    qint32 FrepId = -1;
    // Pages of the preview being shown.
    TReportContent FContent;
};
