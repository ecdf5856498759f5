#pragma once

#include "core/utils/async_primitives.h"
#include "data/servers/server_geo_service.h"
#include "data/subscription/remnawave_subscription_parser.h"
#include "data/subscription/subscription_source.h"
#include "domain/models/subscription_info.h"
#include "domain/models/vpn_server.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>

namespace pelq {

class EncryptedServerCache;
class PreferenceStore;
class SecureStore;
struct HttpResponse;

struct SubscriptionFetchOptions {
    // Longest wait for the answer to begin, and then between two pieces of the body.
    std::chrono::milliseconds receiveTimeout = std::chrono::seconds(30);
    // The whole download, every client identity included: a panel that drips a byte now and
    // then never trips the wait above. Three full waits, with room for a slow real panel.
    std::chrono::milliseconds fetchTimeLimit = std::chrono::seconds(90);
    // Largest body, after gzip or deflate decoding: about ten times what real panels send.
    qsizetype maxBodyBytes = 16 * 1024 * 1024;
    // Trust settings for the panel's certificate (tools and tests add their own CA);
    // certificates are always verified.
    std::optional<QSslConfiguration> sslConfiguration;
    // A second copy of the hardware id, beside the settings: read when the secure store has
    // none (damaged, or lost with the keyring), so the panel still sees the same device.
    std::shared_ptr<PreferenceStore> hardwareIdCopy;
};

// Downloads the subscription from the provider's panel, presenting itself as a well-known
// client with a stable hardware id, retries with other client identities when the answer has
// no servers, enriches the servers with geo data and keeps them in the encrypted cache.
class SubscriptionRepository : public QObject, public SubscriptionSource {
    Q_OBJECT
public:
    static inline const QString kHwidEntry = QStringLiteral("pelq_remnawave_hwid_v1");
    // The start of the message a list that was fetched but not cached carries.
    static inline const QString kNotSavedPrefix = QStringLiteral("Не удалось сохранить список серверов: ");
    static inline const QString kNoSpaceReason = QStringLiteral("на диске нет места");

    using Options = SubscriptionFetchOptions;

    // geo: the enrichment service; a default one (the build's lookup host) when none is given.
    explicit SubscriptionRepository(std::shared_ptr<SecureStore> store, std::unique_ptr<ServerGeoService> geo = {},
                                    Options options = {}, QObject *parent = nullptr);
    ~SubscriptionRepository() override;

    // The client identities, in the order they are tried; the first is also the first request's.
    static const QStringList &alternateUserAgents();

    // The subscription's servers, never empty, enriched and cached. Fails with an HttpError:
    // the request's own error for the first request, else "unknown" with a message that
    // summarises the attempts. A body past maxBodyBytes, the fetchTimeLimit running out and a
    // redirect loop end the fetch at once, with no other client identity tried. A secure-store
    // or enrichment failure is passed on; a list that cannot be cached is still given, with
    // lastSaveFailure() saying why.
    QCoro::Task<VpnServerList> fetchAndCache(QString url, StillWanted stillWanted = {}) override;
    // The usable servers of the cache; empty when there is no usable cache.
    QCoro::Task<VpnServerList> loadCached() override;

    // Set by every successful fetch; kept by a failed one.
    const std::optional<SubscriptionInfo> &lastSubscriptionInfo() const override { return m_lastSubscriptionInfo; }
    const std::optional<QString> &lastSaveFailure() const override { return m_lastSaveFailure; }
    // What the last fetch tried, as it appears in its error messages.

private:
    // Parse results of the answers read so far in one fetch, by answerKey: an identical answer
    // is not read again.
    using ReadAnswers = QHash<QByteArray, SubscriptionParseResult>;

    // Fails with the user's message for the limits of the whole fetch (time, size, redirects).
    QCoro::Task<HttpResponse> request(QString url, QString hwid, QString userAgent, QDeadlineTimer deadline);
    QCoro::Task<SubscriptionParseResult> retryWithAlternateUserAgents(QString url, QString hwid,
                                                                      QDeadlineTimer deadline, ReadAnswers read);
    SubscriptionParseResult readAnswer(const QString &userAgent, const HttpResponse &response, ReadAnswers &read) const;
    // Geo data, then (while still wanted) the subscription state and the cache.
    QCoro::Task<VpnServerList> enrichAndCommit(SubscriptionParseResult result, StillWanted stillWanted);

    // The id of the secure store, else its copy, else a new one; each place that lacks it gets it.
    static QCoro::Task<QString> loadHwid(std::shared_ptr<SecureStore> store, std::shared_ptr<PreferenceStore> copy,
                                         AsyncMutex creating);
    static QString attemptSummary(const QString &userAgent, qsizetype serverCount, const HttpResponse &response);
    static QString bodyPreview(const QByteArray &body);
    static QString httpErrorMessage(const HttpResponse &response);
    QString emptySubscriptionMessage() const;
    static bool isUnsupportedStub(const QString &text);

    std::shared_ptr<SecureStore> m_store;
    Options m_options;
    QNetworkAccessManager m_network;
    EncryptedServerCache *m_cache;
    ServerGeoService *m_geo;
    RemnawaveSubscriptionParser m_parser;
    std::optional<QString> m_lastAttemptSummary;
    std::optional<SubscriptionInfo> m_lastSubscriptionInfo;
    std::optional<QString> m_lastSaveFailure;
    AsyncMutex m_hwidCreation;
};

}  // namespace pelq
