#pragma once

#include <QByteArray>
#include <QDialog>
#include <QFuture>

class QLabel;
class QProgressBar;
class TRS232;

// The waiting window of a manual read: the read runs on a pool thread while this window keeps the
// program responsive and modal, and closes by itself when the read ends. Created once and reused.
class TfrmComData : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmComData(QWidget* parent = nullptr);
    // Waits for a read that is still running, so that the worker never outlives the window.
    ~TfrmComData() override;

    // Reads one printout from an open reader in manual mode. Returns mrOk (SerialData holds the bytes) or
    // mrCancel (the error is in the journal). Throws std::runtime_error when the reader is absent or closed.
    int GetSerialData(const QByteArray& EOT, TRS232* SerialPort);

    // The bytes of the last successful read; a failed read leaves them as they were.
    QByteArray SerialData() const { return FSerialData; }
    // Why the last read failed, as the reader said it (English); empty after a successful one.
    QString LastError() const { return FLastError; }

    // True while the busy indicator runs.
    bool IndicatorActive() const;

    QProgressBar* AniIndicator1 = nullptr;
    QLabel* Label1 = nullptr;

public slots:
    // The window has no button and cannot be dismissed: only the end of the read closes it.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void setIndicatorActive(bool active);
    // Main thread: what the worker hands back at the end of a read.
    void readFinished(int modalResult);

    QByteArray FSerialData;
    QString FLastError;
    QFuture<void> FTask;
    bool FReading = false;
};
