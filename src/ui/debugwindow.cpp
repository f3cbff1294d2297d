#include "ui/debugwindow.h"

#include "base/clock.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The locale's long time format without its time-zone part: the time as the system writes it, with seconds.
QString timeFormat(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

TfrmDebug* debugWindowInstance = nullptr;

} // namespace

TfrmDebug::TfrmDebug(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(u"frmDebug"_s);
    setWindowTitle(u"Debug"_s);
    resize(746, 466);

    mmLog = new QPlainTextEdit(this);
    mmLog->setObjectName(u"mmLog"_s);
    mmLog->setReadOnly(true);
    mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Printouts are laid out in columns; where Consolas is missing any fixed-pitch face keeps them aligned.
    QFont mono(u"Consolas"_s);
    mono.setStyleHint(QFont::Monospace, QFont::PreferMatch);
    mono.setFixedPitch(true);
    mmLog->setFont(mono);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(u"Panel1"_s);
    Panel1->setFixedHeight(74);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mmLog, 1);
    layout->addWidget(Panel1);
}

void TfrmDebug::LogToWindow(const QString& text)
{
    // The default locale is the system's unless the program chose another one.
    const QLocale locale;
    const QString stamp = locale.toString(TClock::now().time(), timeFormat(locale));
    mmLog->appendPlainText(stamp + u" >> "_s + text);
}

TfrmDebug* DebugWindow()
{
    if (debugWindowInstance == nullptr) {
        debugWindowInstance = new TfrmDebug;
        QObject::connect(debugWindowInstance, &QObject::destroyed, [] { debugWindowInstance = nullptr; });
        // Without an owner the window would outlive the application object; release it while widgets still work.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, debugWindowInstance, &QObject::deleteLater);
    }
    return debugWindowInstance;
}
