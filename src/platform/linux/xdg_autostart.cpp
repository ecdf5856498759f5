#include "platform/linux/xdg_autostart.h"

#include "core/utils/app_error.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace pelq {

XdgAutostart::XdgAutostart(QString executablePath, QString autostartDir)
    : m_executablePath(std::move(executablePath)),
      m_autostartDir(std::move(autostartDir))
{
}

QString XdgAutostart::defaultAutostartDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

QString XdgAutostart::entryPath() const
{
    return QDir(m_autostartDir).filePath(QString::fromLatin1(kFileName));
}

QString XdgAutostart::entryText(const QString &executablePath)
{
    // Inside the quoted argument ", `, $ and \ take a backslash; then the value as a whole is
    // a string whose own escapes double every backslash. A % would start a field code.
    QString argument;
    for (const QChar c : executablePath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            argument += QLatin1Char('\\');
        if (c == u'%')
            argument += QLatin1Char('%');
        argument += c;
    }
    const QString quotedArgument = QLatin1Char('"') + argument + QLatin1Char('"');
    QString value;
    for (const QChar c : quotedArgument) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    // Started at login the program goes into the tray, when the desktop has one.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=PELQ VPN\nExec=") + value
           + QStringLiteral(" --hidden\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

QCoro::Task<> XdgAutostart::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled) {
        if (QFile::exists(path) && !QFile::remove(path))
            throw AppError(QStringLiteral("FileSystemException"), QStringLiteral("cannot remove %1").arg(path));
        co_return;
    }
    if (!QDir().mkpath(m_autostartDir))
        throw AppError(QStringLiteral("FileSystemException"), QStringLiteral("cannot create %1").arg(m_autostartDir));
    writeFileAtomically(path, entryText(m_executablePath).toUtf8());
    co_return;
}

}  // namespace pelq
