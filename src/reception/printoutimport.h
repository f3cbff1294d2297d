#pragma once

#include <QString>

#include <functional>

class TPrintoutInbox;
class TReportPipeline;

// What kasjer-cli import does with a printout file: stores it as background mode would, through the desk's
// pipeline and inbox, refusing what is stored already.
class TPrintoutImport
{
public:
    TPrintoutImport(TReportPipeline& pipeline, TPrintoutInbox& inbox);

    // What became of a printout file given to import: stored (and its report id), or why not, in one line of
    // the form kasjer-cli prints ("stored id=12", "not stored: <reason>"), with " (kept in <inbox file>)" when
    // the file was first kept in the inbox.
    struct TImported
    {
        bool stored = false;
        int reportId = 0;
        QString text;
    };
    // Stores a printout file as background mode would: a printout of the inbox is taken up in place (refused
    // when it was stored already, unless again), any other file is first kept in the inbox; a file whose text
    // was stored already (by any road) is refused as well, unless again.
    TImported importFile(const QString& path, bool again);
    // Told, before a file is stored again on purpose, which stored count it repeats (0: none known), and told 0
    // once it has been taken up.
    void setOnStoredAgain(std::function<void(qint32 earlier)> hook) { FOnStoredAgain = std::move(hook); }

private:
    TReportPipeline& FPipeline;
    TPrintoutInbox& FInbox;
    std::function<void(qint32)> FOnStoredAgain;
};
