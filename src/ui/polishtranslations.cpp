/*
 * Tries two folders in turn, stops at the first whose catalogue both loads and installs, and
 * writes the outcome to the journal either way.
 */
#include "ui/polishtranslations.h"

#include "base/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

QString installPolishTranslations(QCoreApplication& app)
{
    const QString where = u"installPolishTranslations"_s;
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QDir(QCoreApplication::applicationDirPath()).filePath(u"translations"_s)};
    for (const QString& folder : folders) {
        // Installing a translator does not pass on its ownership, and it must live as long as it
        // is in use; as a child of app it is freed with the application.
        auto* translator = new QTranslator(&app);
        if (translator->load(u"qtbase_pl"_s, folder) && QCoreApplication::installTranslator(translator)) {
            AddToLog(TLogLevel::Debug, where, u"Qt translations loaded from "_s + translator->filePath());
            return translator->filePath();
        }
        // Without this a translator that failed would stay a child of app until exit.
        delete translator;
    }
    // Not a reason to stop: the windows Qt draws itself then speak English.
    AddToLog(TLogLevel::Warning, where,
             u"Polish Qt translations (qtbase_pl.qm) not found in "_s + folders.join(u", "_s));
    return QString();
}
