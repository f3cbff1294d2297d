#pragma once

#include "drawer/drawerclose.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class TDrawerBook;
class TDualControlBox;
class TdmUsers;

// "Zamknięcie kasy": the cashier counts the drawer on the machine while this window is open; each count
// taken is the counted figure, shown per currency and denomination beside the expected one, with the
// difference ("nadwyżka", "niedobór") at once. A difference needs a written explanation; a second person
// confirms on the same screen with their own password. In a blind close the expected figures stay hidden
// until the cashier says the count is taken. The window may be closed and opened again: the close stays open
// (in the file, too) until it is signed or given up.
class TfrmDrawerClose : public QDialog
{
    Q_OBJECT

public:
    TfrmDrawerClose(TDrawerBook& book, TdmUsers& users, QWidget* parent = nullptr);

    // Opens the close (or continues the one open) for the signed-in cashier and shows the window. kind and
    // corrects as TDrawerBook::openSession; blind from the settings. False (and a message) when it cannot.
    bool start(qint32 cashierId, bool blind, int kind = TDrawerCloseRecord::Close, qint32 corrects = 0);
    // Signs with what the screen holds; the signed close, or none with the reason on the screen.
    std::optional<TDrawerCloseRecord> sign();
    // Gives the open close up (after asking); its counts become counts without a direction.
    void giveUp();
    // The amount of the entry fields joins the counted figure; false (and why on the screen) when it cannot.
    bool enterAmount();

    bool expectedShown() const;
    QString message() const;
    TDualControlBox* dualControl() const { return FDual; }
    QTableWidget* grid() const { return grdClose; }
    QPlainTextEdit* explanationEdit() const { return edExplanation; }

signals:
    // A close was signed: the window offers its printout.
    void signedClose(const TDrawerCloseRecord& record);

private:
    void refresh();

    TDrawerBook& FBook;
    TdmUsers& FUsers;
    bool FRevealed = false;
    QLabel* lbInfo;
    QTableWidget* grdClose;
    QPushButton* btnCounted;
    QLineEdit* edEntryUnit;
    QLineEdit* edEntryAmount;
    QLabel* lbExplanation;
    QPlainTextEdit* edExplanation;
    TDualControlBox* FDual;
    QLabel* lbMessage;
    QPushButton* btnSign;
    QPushButton* btnGiveUp;
};
