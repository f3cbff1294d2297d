#pragma once

#include "model/countingresult.h"

#include <QString>

#include <memory>

// Conversion between a counting result and its JSON text, the form in which results travel from the
// parsers and are kept in the database.
//
// Writing is compact, in member declaration order (a class's own members before its base class's),
// direction and id as numbers, everything else as strings; a text ends at its first NUL character.
//
// Reading is deliberately tolerant, because stored texts outlive program versions: it starts at the
// first "{", matches keys ignoring ASCII case, lets a later duplicate override, leaves members alone
// for null or empty values, trims characters up to code 32 from texts, and on structural damage
// silently keeps what was read before it. Only an integer member with a non-integer value fails,
// with EConvertError.
class TSerializer
{
public:
    // "null" for no object.
    static QString ObjectToJSON(const TCalculating* AObject);
    // No object for exactly "{}" or for "null" in any letter case; otherwise a result, even when the
    // text holds nothing readable. Throws EConvertError.
    static std::unique_ptr<TCalculating> JSONToObject(const QString& AJson);
};
