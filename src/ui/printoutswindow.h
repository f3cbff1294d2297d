#pragma once

#include <QDialog>

#include <functional>

class QPushButton;
class QTableWidget;
class TPrintoutInbox;
struct TInboxPrintout;

// "Wydruki": every printout of the inbox, newest first, with what became of it; a printout that was cancelled,
// failed or still waits can be opened for confirmation again ("Otwórz do zatwierdzenia").
class TfrmPrintouts : public QDialog
{
    Q_OBJECT

public:
    // Opens one printout (its file) for confirmation; returns false when that cannot be done now.
    using TOpenPrintout = std::function<bool(const QString& path)>;

    TfrmPrintouts(TPrintoutInbox& inbox, TOpenPrintout open, QWidget* parent = nullptr);

    enum TColumn { colReceived = 0, colSource, colState, colDetail, colFile };

    void refresh();
    QTableWidget* grid() const { return FGrid; }
    QPushButton* openButton() const { return FOpen; }
    // The state of a printout as the operator reads it.
    static QString stateCaption(const TInboxPrintout& printout);
    // A printout the operator may open again: anything not stored and not blank.
    static bool canOpen(const TInboxPrintout& printout);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateButtons();
    void openSelected();

    TPrintoutInbox& FInbox;
    TOpenPrintout FOpenPrintout;
    QTableWidget* FGrid = nullptr;
    QPushButton* FOpen = nullptr;
};
