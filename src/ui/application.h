#pragma once

#include <QApplication>

// The application object: its notify is the one place that catches what no handler caught, logs it as
// "TfrrMain.hndOnException" and shows nothing.
class TKasjerApplication : public QApplication
{
public:
    TKasjerApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    static void hndOnException(const QString& message);
};
