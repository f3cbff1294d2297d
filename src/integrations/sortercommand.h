#pragma once

#include <QString>

#include <functional>
#include <map>

// A command handler: takes the request text, returns the reply text (empty: nothing is sent).
using TCmdFunc = std::function<QString(const QString& data)>;

// Maps the sorter's command names to their handlers. Filled once when the server is built and only read
// afterwards, so every request thread may call Execute at the same time.
class TCommandExec
{
public:
    TCommandExec() = default;

    // Replaces a handler registered under the same name.
    void RegisterCommand(const QString& name, TCmdFunc handler);
    // False when the name is not registered or the handler failed (both are logged); res is then empty.
    bool Execute(const QString& name, const QString& data, QString& res) const;
    // The journal line of a failed command, also for one whose event was answered later on another thread.
    static void logFailure(const QString& name, const QString& message);

private:
    // Names compare exactly: "GET" is not "get".
    std::map<QString, TCmdFunc> FList;
};

// Whatever a client sent, as it may go into the journal: control characters written as "[13]", and cut
// after NoeLoggedChars characters with the full length said, so one client cannot fill the journal.
constexpr qsizetype NoeLoggedChars = 200;
QString noeLogExcerpt(const QString& text);
