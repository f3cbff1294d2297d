/*
 * Finds the end of a JSON object or array byte by byte, keeping depth and string state between
 * calls.
 */
#include "integrations/sorterrequestscanner.h"

TJsonScan::TState TJsonScan::feed(const QByteArray& part)
{
    for (const char c : part) {
        if (!FStarted) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            if (c != '{' && c != '[')
                return TState::NotJsonValue;
            FStarted = true;
            FDepth = 1;
            continue;
        }
        // Brackets inside a string do not count: in {"a":"}"} the first } is skipped and the
        // second takes the depth from 1 to 0.
        if (FInString) {
            // The flag outlives a part, so a backslash and the quote it escapes may arrive
            // separately.
            if (FEscape)
                FEscape = false;
            else if (c == '\\')
                FEscape = true;
            else if (c == '"')
                FInString = false;
            continue;
        }
        if (c == '"')
            FInString = true;
        else if (c == '{' || c == '[')
            ++FDepth;
        else if ((c == '}' || c == ']') && --FDepth == 0)
            return TState::Complete;
    }
    return FStarted ? TState::Open : TState::Blank;
}
