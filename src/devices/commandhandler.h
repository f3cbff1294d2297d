#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>

// Each section type fills one member of the counting result JSON object.
enum class TSectionType : std::uint8_t {
    stHeader = 0,
    stTitle = 1,
    stData = 2,
    stSummary = 3,
    stSerialNo = 4,
};

// Name of the result member a section type fills ("header", "title", "data", "summary", "serialNo").
QString sectionMemberName(TSectionType section);

// A section parser bound to one controller: section text in, JSON text out through the second argument.
using TSectionParser = std::function<void(const QString& data, QString& value)>;

// The section-parser registry of one controller.
class TCommandHnd
{
public:
    TCommandHnd() = default;
    TCommandHnd(const TCommandHnd&) = delete;
    TCommandHnd& operator=(const TCommandHnd&) = delete;

    // Throws std::runtime_error when a parser is already registered for the type.
    void RegisterCommand(TSectionType section, TSectionParser method);
    // Throws std::runtime_error("No register method for this section") when nothing is registered.
    bool Execute(TSectionType section, const QString& data, QString& value) const;

private:
    QHash<TSectionType, TSectionParser> FFuncList;
};
