#include "ui/rawdatawindow.h"

#include "base/journal.h"
#include "serial/serialreader.h"
#include "ui/dialogs.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;

TfrmComData::TfrmComData(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(u"frmComData"_s);
    setFixedSize(416, 139);
    setAutoFillBackground(true);
    QPalette steelBlue = palette();
    steelBlue.setColor(QPalette::Window, QColor(0x46, 0x82, 0xB4));
    setPalette(steelBlue);

    AniIndicator1 = new QProgressBar(this);
    AniIndicator1->setObjectName(u"AniIndicator1"_s);
    AniIndicator1->setTextVisible(false);
    AniIndicator1->setFixedSize(160, 16);

    Label1 = new QLabel(u"Pobieranie danych z urządzenia ..."_s, this);
    Label1->setObjectName(u"Label1"_s);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    QFont big = Label1->font();
    big.setPointSize(14);
    Label1->setFont(big);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(AniIndicator1, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(Label1);

    setIndicatorActive(false);
}

TfrmComData::~TfrmComData()
{
    // The worker posts its result to this object; once it has finished, deleting the object drops that
    // posted call, so nothing reaches a window that is gone.
    FTask.waitForFinished();
}

int TfrmComData::GetSerialData(const QByteArray& EOT, TRS232* SerialPort)
{
    if (SerialPort == nullptr || !SerialPort->Active())
        throw std::runtime_error("Serial port is unavailable or inactive");
    FTask.waitForFinished();

    FReading = true;
    FLastError.clear();
    setResult(mrNone);
    // The worker only reads; everything it has to say is handed to the main thread through this object.
    const auto failed = [this](const QString& message) {
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                AddToLog(TLogLevel::Error, u"TfrmComData.GetSerialData - task"_s, message);
                FLastError = message;
                readFinished(mrCancel);
            },
            Qt::QueuedConnection);
    };
    FTask = QtConcurrent::run([this, EOT, SerialPort, failed] {
        try {
            const QByteArray bytes = SerialPort->ReadBuffer(EOT);
            QMetaObject::invokeMethod(
                this,
                [this, bytes] {
                    FSerialData = bytes;
                    readFinished(mrOk);
                },
                Qt::QueuedConnection);
        } catch (const std::exception& e) {
            failed(QString::fromUtf8(e.what()));
        } catch (...) {
            failed(u"unknown exception"_s);
        }
    });

    setIndicatorActive(true);
    // A real modal loop even when dialogs are scripted: the window closes itself when the read ends.
    // Nothing of this object may be used after exec(), which also returns when the window was deleted.
    return exec();
}

bool TfrmComData::IndicatorActive() const
{
    return AniIndicator1->maximum() == 0;
}

void TfrmComData::reject()
{
    if (!FReading)
        QDialog::reject();
}

void TfrmComData::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmComData::closeEvent(QCloseEvent* event)
{
    if (FReading)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TfrmComData::FormShow()
{
    // Centred on the main window every time, which may have moved since the last read.
    QRect area;
    if (QWidget* owner = parentWidget())
        area = owner->window()->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - rect().center());
}

void TfrmComData::setIndicatorActive(bool active)
{
    // An empty range makes the bar run as a busy indicator.
    AniIndicator1->setRange(0, active ? 0 : 1);
    AniIndicator1->setValue(0);
}

void TfrmComData::readFinished(int modalResult)
{
    setIndicatorActive(false);
    FReading = false;
    done(modalResult);
}
