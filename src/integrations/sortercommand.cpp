/*
 * Keeps a map from command names to handlers and runs the one a request names. Execute() turns
 * every outcome into a bool and a reply text, so a handler's exception does not reach the caller,
 * and failures go to the journal. Text from a client passes through noeLogExcerpt() on its way
 * there.
 */
#include "integrations/sortercommand.h"

#include "base/journal.h"

#include <algorithm>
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
        // The name is the client's own text here, so it is shortened. At logFailure() below it
        // equals a registered key and goes in whole.
        AddToLogFmt(TLogLevel::Warning, u"TCommandExec.Execute"_s, u"method not registered: %s"_s,
                    {noeLogExcerpt(name)});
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
    logFailure(name, message);
    return false;
}

void TCommandExec::logFailure(const QString& name, const QString& message)
{
    AddToLogFmt(TLogLevel::Error, u"TCommandExec.Execute"_s, u"error during execute command: %s, error: %s"_s,
                {name, message});
}

QString noeLogExcerpt(const QString& text)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), NoeLoggedChars) + 32);
    qsizetype taken = 0;
    for (; taken < text.size(); ++taken) {
        const char16_t c = text.at(taken).unicode();
        // A carriage return becomes the four characters "[13]". After 198 plain characters it no
        // longer fits into 200, so the loop stops there and the length note follows.
        const QString piece = (c < 32 || c == 127) ? u'[' + QString::number(int(c)) + u']' : QString(QChar(c));
        // An escape is never split: it goes whole or not at all.
        if (out.size() + piece.size() > NoeLoggedChars)
            break;
        out += piece;
    }
    if (taken < text.size())
        out += u"... ("_s + QString::number(text.size()) + u" characters)"_s;
    return out;
}
