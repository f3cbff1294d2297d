#pragma once

#include "reports/differenceprotocol.h"

class QWidget;

// "Protokół różnicy" in the print preview: pages as they will be printed, the printer's own button, and
// "Zapisz PDF" beside it.
void showDifferenceProtocol(const TDifferenceProtocol& protocol, QWidget* parent);
// Saves it through the save dialog; true when a file was written.
bool saveDifferenceProtocolPdf(const TDifferenceProtocol& protocol, QWidget* parent);
