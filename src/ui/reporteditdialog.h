#pragma once

#include "drawer/countalerts.h"
#include "drawer/declaredamount.h"
#include "model/countingresult.h"
#include "model/denominationchanges.h"
#include "reception/serialalerts.h"
#include "ui/secondpersondialog.h"

#include <QDateTime>
#include <QDialog>
#include <QMargins>
#include <QRect>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QGroupBox;
class TDeclaredAmountBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSqlQueryModel;
class QTabWidget;
class QTableView;
class QTableWidget;
class QWidget;

// The dialog in which the operator confirms one count: direction, corrected counts, a note, the change
// history of a stored report and the export of its serial numbers. Created once and reused, so every
// ShowReportDetails starts from a clean state. It edits the given result in place and appends the change
// texts to the caller's list; storing both is the caller's work.
class TfrmReportEdit : public QDialog
{
    Q_OBJECT

public:
    static constexpr int DesignWidth = 666;
    static constexpr int DesignHeight = 740;
    static constexpr int MaxWidth = 1000;
    static constexpr int MaxHeight = 1000;

    explicit TfrmReportEdit(QWidget* parent = nullptr);
    ~TfrmReportEdit() override;

    // mrOk (1): the operator confirmed and the caller stores the result with the appended texts. mrCancel (2):
    // cancelled or closed. mrNone (0): the dialog could not be filled (logged) and was not shown.
    int ShowReportDetails(TCalculating& report, bool readOnly, QStringList& changes);
    // The count shown can only be looked at, not stored.
    bool isReadOnly() const { return FReadOnly; }

    // Serial-number alerts for the next ShowReportDetails only: a red band above the tabs and the numbers
    // marked in the serial-number tab.
    void setSerialAlerts(const QList<TSerialAlert>& alerts) { FSerialAlerts = alerts; }
    // For the next ShowReportDetails only: the alerts stored with a reopened count, shown in the same band.
    void setStoredAlerts(const QList<TCountAlert>& alerts) { FStoredAlerts = alerts; }
    // For the next ShowReportDetails only: the declared amount and seal number stored with a reopened count.
    void setDeclared(const TDeclaredAmount& declared) { FDeclaredShown = declared; }
    // After a confirmed ShowReportDetails: what the fields held (empty for a pay-out), and whether that differs
    // from what was shown on opening.
    const TDeclaredAmount& declared() const { return FDeclaredResult; }
    bool declaredChanged() const { return !(FDeclaredResult == FDeclaredShown); }
    // With a confirmation set, a pay-in whose declared amount differs from the counted one is confirmed only after
    // a second person has confirmed the difference (their name is kept with the declared amount).
    void setSecondPersonConfirm(TSecondPersonConfirm confirm) { FSecondPerson = std::move(confirm); }
    // The band's text for the alerts given and the rows as they stand now (after any correction).
    QString alertBandText() const;

    // For the next ShowReportDetails only: the count is a printout the machine printed again, the same bytes as
    // stored report reportId (stored at storedAt, invalid when unknown). A warning shows above the tabs,
    // confirming asks once more, and the operator may open that report instead.
    void setReprintOf(qint32 reportId, const QDateTime& storedAt);
    // The report the operator chose to open instead of storing the reprint (the dialog was then cancelled);
    // 0 when none. Valid after ShowReportDetails until the next one.
    qint32 earlierReportRequested() const { return FEarlierRequested; }

    // The connection the change history is read from; without one the history tab stays empty.
    void setHistoryDatabase(const QSqlDatabase& db) { FHistoryDatabase = db; }
    // Fills the history grid with the stored change texts of one report, newest first. Throws on failure.
    void OpenChangesHistory(int idReport);
    void CloseChangesHistory();
    QSqlQueryModel* ChangesHistory() const { return FDQueryChangesHistory; }
    // Where the printout a stored report came from is kept (empty when unknown): offers it read-only.
    void setRawPrintoutLookup(std::function<QString(int idReport)> lookup) { FRawPrintoutLookup = std::move(lookup); }

    // Size and place on a screen whose work area is available, with the window's frame around the dialog:
    // the frame never leaves the work area; where there is room the dialog is at least its design size and
    // grows with a larger screen, the extra room going to the denomination table. Centred over the parent's
    // window when it has a visible one, otherwise over the work area. Done on every showing.
    void FitToScreen(const QRect& available, const QMargins& frame);
    // The work area of the screen the dialog opens on: its parent's, or the primary one.
    QRect availableArea() const;

    // Denomination grid columns.
    enum TDenomColumn { colDenom = 0, colFit = 1, colUnfit = 2, colAmount = 3 };

    QLabel* lbTitle = nullptr;
    QScrollArea* sbDetails = nullptr;
    QLabel* lbReadOnly = nullptr;
    QGroupBox* gbDevice = nullptr;
    QLineEdit* edMachineId = nullptr;
    QLineEdit* edUser = nullptr;
    QLineEdit* edDate = nullptr;
    QLineEdit* edTime = nullptr;
    QGroupBox* gbDirection = nullptr;
    QPushButton* btPayIn = nullptr;
    QPushButton* btPayOut = nullptr;
    QLabel* lbDirectionKeys = nullptr;
    QLabel* lbSerialAlerts = nullptr;
    TDeclaredAmountBox* gbDeclared = nullptr;
    QWidget* pnReprint = nullptr;
    QLabel* lbReprint = nullptr;
    QPushButton* btOpenEarlier = nullptr;
    QTabWidget* pcDetails = nullptr;
    QTableWidget* sgDenoms = nullptr;
    QTableWidget* sgSerialNo = nullptr;
    QTableView* dbgChangesHistory = nullptr;
    QGroupBox* gbNote = nullptr;
    QPlainTextEdit* mmNote = nullptr;
    QPushButton* btExportSerialNo = nullptr;
    QPushButton* btRawPrintout = nullptr;
    QLabel* lbAmount = nullptr;
    // The chosen direction in words, beside the amount.
    QLabel* lbDirection = nullptr;
    QPushButton* btAccept = nullptr;
    QPushButton* btCancel = nullptr;

public slots:
    void accept() override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FormCreate();
    void buildLayout();
    void buildReprintWarning();
    void showReprintWarning();
    // False when the operator does not want a reprint stored as a count of its own.
    bool reprintConfirmed();
    void SetReadOnlyMode(bool readOnly);
    void fillDialog(TCalculating& report);
    void fillDenoms(const TCalculating& report);
    void fillSerialNo(const TCalculating& report);
    void showSerialAlerts();
    // Fits the details to the scroll area's present viewport: on a short screen the parts that keep their height
    // give up room one step at a time (tighter gaps, fewer note lines shown, fewer optional alert lines, a lower
    // least table), measured with the fonts and the room there are, until the details fit or nothing is left to
    // give; the area scrolls only then.
    void fitDetails();
    // Sets the gaps, the note's visible lines and the least table's rows, holds the wrapped labels for the
    // viewport's width (unless 0), and answers the height the details need then.
    int layDetails(int spacing, int noteLines, int tableRows, int width);
    void UpdateSummary();
    void ShowDirection();
    void SetDirection(QPushButton* pressed, bool checked);
    void hndOnSetValue(int row, int column);
    void btAcceptClick();
    void btExportSerialNoClick();
    void CollectChanges();
    // False when a second person was needed and did not confirm.
    bool secondPersonConfirmed(TDeclaredAmount& declared);
    void AdjustHistoryColumns();

    TCalculating* reportRef = nullptr;
    std::unique_ptr<TCalculating> reportBkp;
    QStringList* changesListRef = nullptr;
    std::unique_ptr<TDenomsDiff> FDenomsDiff;
    bool FReadOnly = false;
    std::function<QString(int)> FRawPrintoutLookup;
    QString FRawPrintoutFile;
    // Cells written by the dialog itself must not run the correction handler.
    bool FFillingGrid = false;
    // The note as the field showed it on opening; the field turns CR LF into LF, and that alone is no change.
    QString FNoteShown;
    // How the dialog writes the computer's dates: in the order of the machine's own date.
    QString FDateForm = QStringLiteral("dd-MM-yyyy HH:mm:ss");

    QList<TSerialAlert> FSerialAlerts;
    // How many lines the band's summary of arrival alerts may have; fewer on a short screen.
    int FAlertLines = TSerialAlertCheck::SummaryLines;
    QList<TCountAlert> FStoredAlerts;
    TDeclaredAmount FDeclaredShown;
    TDeclaredAmount FDeclaredResult;
    TSecondPersonConfirm FSecondPerson;
    qint64 FCountedShown = 0;
    qint32 FReprintOf = 0;
    QDateTime FReprintStoredAt;
    // The frame the window manager drew around the dialog when last shown (an estimate before that).
    QMargins FFrame;
    // Set while fitDetails runs: what it changes must not start it again.
    bool FFitting = false;
    qint32 FEarlierRequested = 0;
    QSqlDatabase FHistoryDatabase;
    QSqlQueryModel* FDQueryChangesHistory = nullptr;
};
