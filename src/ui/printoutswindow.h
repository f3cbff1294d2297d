#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QPushButton;
class QTableWidget;
class TDevController;
class TPrintoutInbox;
struct TInboxPrintout;

// "Wydruki": every printout of the inbox, newest first, with what it counted (read from the printout when
// listed) and what became of it; a printout that was cancelled, failed or still waits can be opened for
// confirmation again ("Otwórz do zatwierdzenia", Alt+O or Enter on its row).
class TfrmPrintouts : public QDialog
{
    Q_OBJECT

public:
    // Opens one printout (its file) for confirmation; returns false when that cannot be done now.
    using TOpenPrintout = std::function<bool(const QString& path)>;

    // The model the desk is set to, read first; 0 when none.
    using TDeviceTypeOf = std::function<quint8()>;
    // Takes a printout up as a printout of another device model (its name, "Sarnix").
    using TOpenAsModel = std::function<bool(const QString& path, const QString& model)>;
    // A printout failed as another model's gets a button to take it up as that model.
    void setOpenAsModel(TOpenAsModel open) { FOpenAsModel = std::move(open); }
    QPushButton* openAsModelButton() const { return FOpenAsModelButton; }

    ~TfrmPrintouts() override;
    TfrmPrintouts(TPrintoutInbox& inbox, TOpenPrintout open, QWidget* parent = nullptr, TDeviceTypeOf deviceType = {});

    enum TColumn {
        colReceived = 0,
        colSource,
        colModel,
        colCurrency,
        colAmount,
        colPieces,
        colState,
        colDetail,
        colFile,
        ColumnCount
    };

    // What a printout counted, as far as its text tells: the model whose layout reads a count from it (the
    // desk's model first), the unit, the amount and the accepted pieces. Empty texts when no model does.
    struct TFacts
    {
        QString model;
        QString currency;
        QString amount;
        QString pieces;
    };
    TFacts factsOf(const QString& printoutText, quint8 preferredType);

    void refresh();
    QTableWidget* grid() const { return FGrid; }
    QPushButton* openButton() const { return FOpen; }
    // The state of a printout as the operator reads it.
    static QString stateCaption(const TInboxPrintout& printout);
    // A printout the operator may open again: anything not stored and not blank.
    static bool canOpen(const TInboxPrintout& printout);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateButtons();
    void openSelected();
    void openSelectedAsModel();
    // The other model the current row's printout looks like, empty for none.
    QString selectedModel() const;

    TPrintoutInbox& FInbox;
    TOpenPrintout FOpenPrintout;
    TDeviceTypeOf FDeviceType;
    // One controller per model, made when first needed; the facts of a file, which never changes, once.
    std::map<quint8, std::unique_ptr<TDevController>> FParsers;
    QHash<QString, TFacts> FFacts;
    TOpenAsModel FOpenAsModel;
    QPushButton* FOpenAsModelButton = nullptr;
    QTableWidget* FGrid = nullptr;
    QPushButton* FOpen = nullptr;
};
