// Autostart where there is no registry: an entry in the XDG autostart folder, which desktop sessions run at
// logon.
#include "base/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

QString configHome()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

// One argument of an Exec key: always quoted, with the characters that stay special inside quotes
// escaped, "%" doubled (field codes are expanded even there), and finally the backslash escaping every
// string value of the file gets, so that a literal backslash ends up as four.
QString execArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return quoted;
}

// The file's own values are plain text; a line break would start a new key.
QString plainValue(const QString& text)
{
    QString value = text;
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return value;
}

} // namespace

QString TAutostart::EntryLocation()
{
    return configHome() + QStringLiteral("/autostart/") + EntryName() + QStringLiteral(".desktop");
}

QString TAutostart::CommandLine() const
{
    QString line = execArgument(FProgramPath) + QStringLiteral(" /silent");
    if (!FDataDir.isEmpty())
        line += QStringLiteral(" --data-dir ") + execArgument(FDataDir);
    return line;
}

void TAutostart::writeEntry() const
{
    const QString file = EntryLocation();
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        fail(QStringLiteral("can't open autostart folder: ") + folder);

    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.0\n"
                                        "Name=Norvex kasjer\n"
                                        "Comment=") +
                         plainValue(QStringLiteral("Przyjmowanie wyników liczenia w tle")) + QStringLiteral("\nExec=") +
                         CommandLine() +
                         QStringLiteral("\n"
                                        "Icon=kasjer\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        fail(QStringLiteral("can't write autostart entry ") + file + QStringLiteral(": ") + out.errorString());
    out.write(text.toUtf8());
    if (!out.commit())
        fail(QStringLiteral("can't write autostart entry ") + file + QStringLiteral(": ") + out.errorString());
}

void TAutostart::removeEntry() const
{
    QFile file(EntryLocation());
    if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink())
        return;
    if (!file.remove())
        fail(QStringLiteral("can't remove autostart entry ") + file.fileName() + QStringLiteral(": ") +
             file.errorString());
}

bool TAutostart::entryExists() const
{
    QFile file(EntryLocation());
    if (!QFileInfo(file.fileName()).isFile())
        return false;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("can't read autostart entry ") + file.fileName() + QStringLiteral(": ") +
             file.errorString());
    // A session manager that switches an entry off keeps the file and marks it hidden.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}
