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

    // Takes a printout up as a printout of another device model (its name, "Sarnix").
    using TOpenAsModel = std::function<bool(const QString& path, const QString& model)>;

    TfrmPrintouts(TPrintoutInbox& inbox, TOpenPrintout open, QWidget* parent = nullptr);
    // A printout failed as another model's gets a button to take it up as that model.
    void setOpenAsModel(TOpenAsModel open) { FOpenAsModel = std::move(open); }
    QPushButton* openAsModelButton() const { return FOpenAsModelButton; }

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
    void openSelectedAsModel();
    // The other model the current row's printout looks like, empty for none.
    QString selectedModel() const;

    TPrintoutInbox& FInbox;
    TOpenPrintout FOpenPrintout;
    TOpenAsModel FOpenAsModel;
    QPushButton* FOpenAsModelButton = nullptr;
    QTableWidget* FGrid = nullptr;
    QPushButton* FOpen = nullptr;
};
