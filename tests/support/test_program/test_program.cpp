// The program exactly as main() runs it, with its outside services given through the
// environment, so a test can run it as a separate process against loopback stand-ins:
//   PELQ_TEST_PUBLIC_IP_URL   the public-IP lookup (the {"success","ip","country"} kind)
//   PELQ_TEST_CA_FILE         one more authority to trust (the lookup and the panel)
//   PELQ_TEST_GEO_URL         the geo-IP lookup's base address
//   PELQ_TEST_ALLOWED_SUBSCRIPTION_HOST   the host the address rule accepts (a loopback panel)
//   PELQ_TEST_SECURE_STORE_FILE   a store file of this run's own in place of the session's keyring
#include "data/settings/subscription_url_rule.h"
#include "data/vpn/public_ip_service.h"
#include "platform/file_secure_store.h"
#include "platform/platform_services.h"
#include "program/program.h"

#include <QSslCertificate>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(PelqPlugin)

int main(int argc, char *argv[])
{
    return pelq::runProgram(argc, argv, [](pelq::PlatformServices &platform) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        const QString caFile = qEnvironmentVariable("PELQ_TEST_CA_FILE");
        if (!caFile.isEmpty()) {
            tls.addCaCertificates(QSslCertificate::fromPath(caFile));
            platform.subscriptionTls = tls;
        }
        const QString publicIp = qEnvironmentVariable("PELQ_TEST_PUBLIC_IP_URL");
        if (!publicIp.isEmpty()) {
            pelq::PublicIpService::Options options;
            options.ssl = tls;
            platform.publicIp = std::make_shared<pelq::PublicIpService>(
                QList<pelq::PublicIpService::Endpoint>{pelq::PublicIpService::geoEndpoint(QUrl(publicIp))}, options);
        }
        const QString allowedHost = qEnvironmentVariable("PELQ_TEST_ALLOWED_SUBSCRIPTION_HOST");
        if (!allowedHost.isEmpty())
            pelq::setAllowedSubscriptionHost(allowedHost);
        const QString storeFile = qEnvironmentVariable("PELQ_TEST_SECURE_STORE_FILE");
        if (!storeFile.isEmpty())
            platform.secureStore = std::make_shared<pelq::FileSecureStore>(storeFile);
        const QString geo = qEnvironmentVariable("PELQ_TEST_GEO_URL");
        if (!geo.isEmpty())
            platform.geoLookupUrl = QUrl(geo);
    });
}
