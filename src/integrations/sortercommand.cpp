#include "integrations/sortercommand.h"

#include "base/journal.h"

#include <exception>

using namespace Qt::StringLiterals;

void TCommandExec::RegisterCommand(const QString& name, TCmdFunc handler)
{
    FList.insert_or_assign(name, std::move(handler));
}

bool TCommandExec::Execute(const QString& name, const QString& data, QString& res) const
{
    res.clear();
    const auto entry = FList.find(name);
    if (entry == FList.end()) {
        AddToLogFmt(TLogLevel::Warning, u"TCommandExec.Execute"_s, u"method not registered: %s"_s, {name});
        return false;
    }
    QString message;
    try {
        res = entry->second(data);
        return true;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = u"unknown exception"_s;
    }
    res.clear();
    AddToLogFmt(TLogLevel::Error, u"TCommandExec.Execute"_s, u"error during execute command: %s, error: %s"_s,
                {name, message});
    return false;
}
