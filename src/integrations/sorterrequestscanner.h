#pragma once

#include <QByteArray>
#include <QtGlobal>

// Where a request ends. Requests have no framing: a request is what has arrived when a whole JSON object
// or array is there (bracket depth back to 0, strings and escapes respected), or at once when what arrived
// cannot start one. The scan goes on where the previous bytes left it, so a slow request costs linear time.
// Whatever follows the end within the same bytes belongs to the same request; start a new scan for the next.
class TJsonScan
{
public:
    // Blank: only whitespace so far. Open: a value has started and is not closed yet.
    enum class TState { Blank, Open, Complete, NotJsonValue };

    TState feed(const QByteArray& part);

private:
    bool FStarted = false;
    bool FInString = false;
    bool FEscape = false;
    qint64 FDepth = 0;
};
