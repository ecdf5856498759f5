/*
 * Serves the support screen from a fixed contact list and from the providers' current values. Two
 * listeners set up in the constructor keep the last failure in m_lastError, which reportText falls
 * back on. Copying and saving both go through reportText, which gathers the printed fields
 * together with the values to hide and lets SupportReport::build mask the finished text. Their
 * outcome reaches the screen through noticeRequested, while opening a contact reports nothing.
 */
#include "features/support/support_controller.h"

#include "app/providers.h"
#include "build_config.h"
#include "domain/models/vpn_connection_state.h"
#include "features/support/link_opener.h"
#include "platform/atomic_file.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QVariantMap>

namespace pelq {
namespace {

struct Contact {
    QString title;
    QString handle;
    QString description;
    QString icon;
    QString link;
};

// The position in this list is the index openContact takes. contacts() and openContact both read
// it from here, so reordering the entries moves tile and link together.
QList<Contact> contactList()
{
    return {
        {QStringLiteral("Техническая поддержка"), build::supportHandle(),
         QStringLiteral("Личные обращения по проблемам и оплате"), QStringLiteral("support_agent"),
         build::supportLink()},
        {QStringLiteral("Telegram-бот"), build::botHandle(),
         QStringLiteral("Автоматическая выдача подписок и инструкций"), QStringLiteral("smart_toy"), build::botLink()},
        {QStringLiteral("Новостной канал"), build::newsHandle(), QStringLiteral("Обновления, акции и статус сервиса"),
         QStringLiteral("campaign"), build::newsLink()},
    };
}

}  // namespace

SupportController::SupportController(AppProviders &providers, std::shared_ptr<LinkOpener> opener, QObject *parent)
    : QObject(parent),
      m_providers(providers),
      m_opener(std::move(opener))
{
    // An empty value is skipped, so clearing the error cell leaves the remembered text in place.
    providers.vpnErrorProvider().listen(this, [this](const std::optional<QString> &error) {
        if (error)
            m_lastError = error;
    });
    // Only a successful connection forgets the failure; the states passed through while retrying
    // or disconnecting keep it for the report.
    providers.connectionStateProvider().listen(this, [this](VpnConnectionState state) {
        if (state == VpnConnectionState::connected)
            m_lastError.reset();
    });
}

QVariantList SupportController::contacts() const
{
    QVariantList out;
    for (const Contact &c : contactList())
        out.append(QVariantMap{{QStringLiteral("title"), c.title},
                               {QStringLiteral("handle"), c.handle},
                               {QStringLiteral("description"), c.description},
                               {QStringLiteral("icon"), c.icon},
                               {QStringLiteral("link"), c.link}});
    return out;
}

void SupportController::openContact(int index)
{
    const QList<Contact> list = contactList();
    // The index comes from the screen and is checked before use: with three contacts, 0 to 2 pass,
    // while -1 and 3 do nothing. An absent opener is tolerated too.
    if (index < 0 || index >= list.size() || !m_opener)
        return;
    // A failed start is ignored: the tile stays as it was and a second tap retries.
    m_opener->open(QUrl(list[index].link));
}

// Fills one input with both the text to show and the secrets to mask. A new field that can carry
// an address or a token needs its value added to the secrets as well, unless the patterns in
// redact() already catch it.
QString SupportController::reportText() const
{
    SupportReportInput input;
    input.version = build::appVersion();
    input.operatingSystem = QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + u' '
                            + QSysInfo::kernelVersion() + QStringLiteral(", ") + QSysInfo::currentCpuArchitecture()
                            + u')';
    input.connectionState = vpnConnectionStateName(m_providers.connectionStateProvider().get());
    input.lastError = m_providers.vpnErrorProvider().get();
    // The live error wins; the remembered one stands in only when the cell is empty.
    if (!input.lastError)
        input.lastError = m_lastError;
    if (const auto &server = m_providers.selectedServerProvider().get()) {
        input.serverProtocol = server->protocol;
        // Code "de" with the name "Germany" gives "DE (Germany)", and without a name just "DE".
        input.serverCountry = server->countryCode.toUpper()
                              + (server->countryName ? QStringLiteral(" (") + *server->countryName + u')' : QString());
    }
    input.coreLines = m_providers.vpnServiceProvider().recentCoreLogs();
    input.homeFolder = QDir::homePath();
    // What must never show, whatever the patterns miss.
    if (const auto &url = m_providers.settingsProvider().state().value())
        if (!url->subscriptionUrl.isEmpty())
            input.secrets << url->subscriptionUrl << QUrl(url->subscriptionUrl).path();
    // The whole list is masked, not just the selected server, since the core's lines may mention
    // others.
    if (const auto &servers = m_providers.serversProvider().state().value()) {
        for (const VpnServer &s : *servers) {
            // Empty strings and duplicates do no harm here: redact() drops values shorter than
            // four characters and replaces the longest first.
            input.secrets << s.host << s.shareUri;
            if (s.ipAddress)
                input.secrets << *s.ipAddress;
        }
    }
    // Added separately so that the selected server is masked even when the list has no value or no
    // longer contains it.
    if (const auto &server = m_providers.selectedServerProvider().get())
        input.secrets << server->host << server->shareUri;
    if (const auto &stats = m_providers.sessionStatsProvider().get(); stats.publicIp)
        input.secrets << *stats.publicIp;
    return SupportReport::build(input);
}

void SupportController::copyReport()
{
    // Without a clipboard nothing is copied and no notice is sent, so the notice is never false.
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(reportText());
        emit noticeRequested(kCopiedNotice);
    }
}

QUrl SupportController::reportFolder() const
{
    // The dialog cannot open a folder that is missing.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(!documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

QUrl SupportController::suggestedReportFile() const
{
    // Local time to the second keeps suggested names apart between saves and makes them sort by
    // age.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return QUrl::fromLocalFile(
        QDir(reportFolder().toLocalFile()).filePath(QStringLiteral("pelq-support-report-%1.txt").arg(stamp)));
}

void SupportController::saveReportAs(const QUrl &file)
{
    // A URL that is not a local file gives an empty path, which counts as a failed save below.
    const QString path = file.toLocalFile();
    // Runs when the notice is composed, so the prefix reflects the real outcome. A missing target
    // folder is created first, and a FileWriteError becomes false instead of escaping into the
    // caller.
    const auto written = [&] {
        if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        try {
            writeFileAtomically(path, reportText().toUtf8());
            return true;
        } catch (const FileWriteError &) {
            return false;
        }
    };
    // With no local path, the URL itself is shown so the failure notice still names what was
    // chosen.
    const QString shown = QDir::toNativeSeparators(path.isEmpty() ? file.toString() : path);
    emit noticeRequested(written() ? kSavedPrefix + shown : kSaveFailedPrefix + shown);
}

}  // namespace pelq
