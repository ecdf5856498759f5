// pelqctl fetch [--ca FILE] [--geo URL] URL: the client's own subscription fetch, with the
// real secure store and encrypted cache.
#include "command.h"
#include "output.h"
#include "subscription_json.h"

#include "core/utils/app_error.h"
#include "core/utils/blocking_wait.h"
#include "data/servers/server_geo_service.h"
#include "data/subscription/subscription_repository.h"
#include "platform/secure_store.h"
#include "platform/settings_preference_store.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace pelqctl {

int runFetch(const QStringList &arguments)
{
    QString url;
    QString caFile;
    QUrl geoBase = pelq::ServerGeoService::defaultBaseUrl();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QStringLiteral("--ca") && i + 1 < arguments.size()) {
            caFile = arguments[++i];
        } else if (argument == QStringLiteral("--geo") && i + 1 < arguments.size()) {
            geoBase = QUrl(arguments[++i], QUrl::StrictMode);
            if (!geoBase.isValid() || geoBase.scheme() != QStringLiteral("http"))
                return usageError("fetch");
        } else if (url.isEmpty() && !argument.startsWith(QStringLiteral("--"))) {
            url = argument;
        } else {
            return usageError("fetch");
        }
    }
    if (url.isEmpty())
        return usageError("fetch");

    pelq::SubscriptionRepository::Options options;
    if (!caFile.isEmpty()) {
        // An extra trusted authority, for panels with a private CA; verification stays on.
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (authorities.isEmpty()) {
            printError(QStringLiteral("pelqctl fetch: no PEM certificate in ") + caFile);
            return kExitFailure;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(authorities);
        options.sslConfiguration = configuration;
    }

    // The hardware id's second copy lives beside the settings, as in the client.
    options.hardwareIdCopy = std::make_shared<pelq::SettingsPreferenceStore>();
    pelq::SubscriptionRepository repository(pelq::createSystemSecureStore(),
                                            std::make_unique<pelq::ServerGeoService>(geoBase), options);
    try {
        const pelq::VpnServerList servers = pelq::blockingWait(repository.fetchAndCache(url));
        printJson(subscriptionJson(servers, repository.lastSubscriptionInfo()));
        // The list is good but the next start will not find it: a caller must know.
        if (const std::optional<QString> &notSaved = repository.lastSaveFailure()) {
            printError(*notSaved);
            return kExitFailure;
        }
        return kExitOk;
    } catch (...) {
        printError(pelq::displayTextOf(std::current_exception()));
        return kExitFailure;
    }
}

}  // namespace pelqctl
