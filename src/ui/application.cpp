/*
 * Wraps Qt's event delivery so that an exception thrown by a handler ends as an error in the log
 * and does not travel on into the event loop.
 */
#include "ui/application.h"

#include "base/journal.h"

#include <exception>

TKasjerApplication::TKasjerApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("kasjer"));
    setApplicationDisplayName(QStringLiteral("Norvex kasjer"));
    setOrganizationName(QStringLiteral("Norvex"));
    setApplicationVersion(QStringLiteral(KASJER_VERSION));
}

bool TKasjerApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        hndOnException(QString::fromUtf8(e.what()));
    } catch (...) {
        hndOnException(QStringLiteral("unknown exception"));
    }
    // Reached only after an exception; tells Qt that the event was not handled.
    return false;
}

void TKasjerApplication::hndOnException(const QString& message)
{
    AddToLog(TLogLevel::Error, QStringLiteral("TfrrMain.hndOnException"), message);
}
