#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

// The printout a count was stored from, as the machine sent it, read-only: the evidence behind a report.
class TfrmRawPrintout : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmRawPrintout(QWidget* parent = nullptr);

    // Shows the inbox file modally; false when it cannot be read (the reason is in the journal).
    bool ShowFile(const QString& path);

    QLabel* lbFile = nullptr;
    QPlainTextEdit* mmPrintout = nullptr;
};
