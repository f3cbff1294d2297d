#pragma once

#include <QString>

class QCoreApplication;

// Qt's own texts (the print preview and its toolbar, file and message dialogs, context menus) in Polish, like
// the rest of the program. Looked for where Qt keeps its translations, then in "translations" beside the program
// (the Windows bundle). Returns the file loaded, empty when none was found; the journal says which.
QString installPolishTranslations(QCoreApplication& app);
