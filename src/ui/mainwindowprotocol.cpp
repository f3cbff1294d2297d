// The main window's part in the protocol of a difference: for the count selected in the grid.
#include "base/journal.h"
#include "integrations/centralconnection.h"
#include "reception/desk.h"
#include "reports/differenceprotocol.h"
#include "storage/dbconnection.h"
#include "ui/dialogs.h"
#include "ui/mainwindow.h"
#include "ui/protocolpreview.h"

#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>

using namespace Qt::StringLiterals;

// Loads the protocol of a difference for the count in the grid's current row and shows it, or
// tells the operator why there is none: no count selected, or a count with nothing to explain.
void TfrrMain::actProtocolExecute()
{
    const QModelIndex current = dbgReport ? dbgReport->currentIndex() : QModelIndex();
    // Column 0 holds the count's number. A missing grid, no current row and a cell that is not a
    // number all end as 0, so the one test below covers them.
    const int id = current.isValid() ? current.siblingAtColumn(0).data().toInt() : 0;
    if (id <= 0 || !deskOpen()) {
        TDialogs::MessageDlg(u"Zaznacz w tabeli liczenie, dla którego ma powstać protokół różnicy."_s,
                             TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
        return;
    }
    try {
        const TCentralSettings central = TCentralSettings::FromConfiguration(FDesk->configuration());
        QSqlQuery query(FDesk->connection().database());
        const TDifferenceProtocol protocol =
            loadDifferenceProtocol(query, id, central.station.isEmpty() ? defaultStationName() : central.station);
        // The loaded protocol itself says whether it is needed, so this can be asked only after
        // the query.
        if (!protocol.warranted) {
            TDialogs::MessageDlg(
                u"Liczenie nr %1 nie ma różnicy wobec kwoty deklarowanej ani alertów: protokół różnicy nie jest "
                u"potrzebny."_s.arg(id),
                TMsgDlgType::Information, TMsgDlgButtons::OK, mrOk, this);
            return;
        }
        showDifferenceProtocol(protocol, this);
    } catch (const std::exception& e) {
        // A failed load is written to the journal and no protocol is shown.
        AddToLog(TLogLevel::Error, u"TfrrMain.actProtocolExecute"_s, QString::fromUtf8(e.what()));
    }
}
