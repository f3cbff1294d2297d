#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;

// Shows the raw printouts and their parsed form as they pass, for inspection on screen. A normal window;
// once created it lives for the whole run and keeps every line, visible or not.
class TfrmDebug : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmDebug(QWidget* parent = nullptr);

    // Appends "<time> >> <text>"; main thread only.
    void LogToWindow(const QString& text);

    QPlainTextEdit* mmLog = nullptr;
    QWidget* Panel1 = nullptr;
};

// The one debug window, created on the first call.
TfrmDebug* DebugWindow();
