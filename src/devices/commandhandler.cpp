/*
 * Maps section types to the parsers of one controller and to the result members they fill. A
 * controller registers its parsers first; Execute then looks one up for each section and passes it
 * the text.
 */
#include "devices/commandhandler.h"

#include <stdexcept>
#include <utility>

QString sectionMemberName(TSectionType section)
{
    switch (section) {
    case TSectionType::stHeader:
        return QStringLiteral("header");
    case TSectionType::stTitle:
        return QStringLiteral("title");
    case TSectionType::stData:
        return QStringLiteral("data");
    case TSectionType::stSummary:
        return QStringLiteral("summary");
    case TSectionType::stSerialNo:
        return QStringLiteral("serialNo");
    }
    // Reached only by a value cast from outside the enumerators.
    throw std::invalid_argument("unknown section type");
}

void TCommandHnd::RegisterCommand(TSectionType section, TSectionParser method)
{
    if (FFuncList.contains(section))
        throw std::runtime_error("Duplicates not allowed");
    FFuncList.insert(section, std::move(method));
}

bool TCommandHnd::Execute(TSectionType section, const QString& data, QString& value) const
{
    const auto it = FFuncList.constFind(section);
    // An empty std::function counts as not registered; calling it would throw
    // std::bad_function_call instead.
    if (it == FFuncList.constEnd() || !it.value())
        throw std::runtime_error("No register method for this section");
    // The parser starts with empty output, whatever the caller left in the string.
    value.clear();
    it.value()(data, value);
    return true;
}
