/*
 * Fetches a subscription over HTTP and turns it into a list of servers that is enriched, reported
 * and cached. One fetch settles a hardware id, sends the first request, reads the answer and, if
 * it brings no servers, goes through the client identities one by one under the same deadline. The
 * parse results of empty answers travel along, so that identical ones are not read twice. The work
 * runs in coroutines that may outlive the repository: each looks at its guarded pointer after a
 * wait before it touches members again. State and cache change only after enrichment succeeded and
 * the caller still wants the list.
 */
#include "data/subscription/subscription_repository.h"

#include "core/utils/base64.h"
#include "core/utils/http_request.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "data/servers/server_geo_service.h"
#include "data/storage/encrypted_server_cache.h"
#include "data/subscription/subscription_server_filter.h"
#include "platform/atomic_file.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

namespace pelq {
namespace {

Q_LOGGING_CATEGORY(lcSubscription, "pelq.subscription")

constexpr qsizetype kPreviewLength = 220;
// Counted in UTF-16 units, before the "..." that printable appends. It bounds text the panel
// chooses, which ends up in error messages.
constexpr qsizetype kContentTypeLength = 100;
constexpr int kMaxRedirects = 5;
// Only the first four recorded attempts reach the error message; the later ones are still made but
// not listed.
constexpr qsizetype kSummaryAttempts = 4;

// Thrown after a wait when the repository was destroyed meanwhile. The coroutine frame lives on
// then, so throwing is the way out that touches no member.
HttpError repositoryGone()
{
    return HttpError(HttpError::Kind::cancel, QStringLiteral("Request cancelled"));
}

// A limit of the whole fetch: the same for every client identity, so none is tried after it.
class FetchLimitError : public HttpError {
public:
    // The separate type is what counts: the retry loop catches it ahead of its catch-all and
    // passes it on, where a plain HttpError would be noted as one failed identity and the loop
    // would go on.
    explicit FetchLimitError(const QString &message) : HttpError(Kind::unknown, message) {}
};

QString tooLargeMessage(qsizetype limit)
{
    constexpr qsizetype kKiB = 1024;
    constexpr qsizetype kMiB = 1024 * kKiB;
    // The largest unit that divides the limit exactly is used, so the number is never rounded:
    // 16777216 gives 16 МБ, 1572864 gives 1536 КБ and 1000 stays 1000 байт.
    const QString size = limit % kMiB == 0   ? QString::number(limit / kMiB) + QStringLiteral(" МБ")
                         : limit % kKiB == 0 ? QString::number(limit / kKiB) + QStringLiteral(" КБ")
                                             : QString::number(limit) + QStringLiteral(" байт");
    return QStringLiteral("Подписка слишком большая (больше ") + size + u')';
}

QString tooSlowMessage(std::chrono::milliseconds limit)
{
    // Dividing as double keeps fractions of a second: 90000 ms reads as 90 and 1500 ms as 1.5.
    return QStringLiteral("Подписка не загрузилась за ") + QString::number(double(limit.count()) / 1000.0)
           + QStringLiteral(" с: панель отвечает слишком медленно");
}

QString bodyText(const HttpResponse &response)
{
    // Decoded as UTF-8 whatever charset the headers declare; invalid bytes become U+FFFD instead
    // of failing.
    return QString::fromUtf8(response.body);
}

// Headers that differ from one answer to the next without saying anything about the
// subscription; left out when answers are compared.
bool isTransportHeader(const QByteArray &lowerName)
{
    // Compared exactly, so new entries must be in lower case. A changing header left off the list
    // only costs a repeated parse, while one listed here that the parser depends on would make
    // different answers count as the same.
    static const QByteArrayList names = {
        "date",       "age",           "expires",        "last-modified",     "etag",
        "set-cookie", "cf-ray",        "request-id",     "x-cache",           "via",
        "alt-svc",    "server-timing", "x-request-id",   "report-to",         "nel",
        "connection", "keep-alive",    "content-length", "transfer-encoding", "content-encoding"};
    return names.contains(lowerName);
}

// Equal for answers the readers would read alike: the body and the other headers.
QByteArray answerKey(const HttpResponse &response)
{
    // The status code is not part of the key, which is enough because readAnswer is called only
    // for answers with status 200.
    QByteArrayList headers;
    for (const auto &[name, value] : response.rawHeaders) {
        const QByteArray lower = name.toLower();
        if (!isTransportHeader(lower))
            headers.append(lower + ':' + value);
    }
    // Sorted so that the same headers sent in another order give the same key.
    std::sort(headers.begin(), headers.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &header : headers) {
        hash.addData(header);
        hash.addData(QByteArrayView("\n", 1));
    }
    // Each header ends with a newline and this extra one closes the block, so bytes at the start
    // of the body cannot be taken for another header.
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(response.body);
    return hash.result();
}

// Text a message, a log or a summary can carry whatever the panel sent: each run of white
// space becomes one space and each run of control characters, invalid UTF-8 (already U+FFFD)
// or other unprintable code points one U+FFFD; longer than maxLength, it is cut and "..."
// follows.
QString printable(QStringView text, qsizetype maxLength)
{
    // The kind of the last thing written. A space or U+FFFD is added only when the kind changes,
    // which collapses a run to one character.
    enum class Run { none, space, junk };
    QString out;
    Run run = Run::none;
    // Two more than shown tell, after trimming, whether anything was cut.
    for (qsizetype i = 0; i < text.size() && out.size() <= maxLength + 2;) {
        char32_t c = text[i].unicode();
        qsizetype width = 1;
        // A valid pair is judged as one code point and advances by two units. A lone surrogate
        // keeps width 1, is not printable and so ends up as U+FFFD.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        // The range check comes before the cast, which would drop the high bits: U+10020 would
        // turn into U+0020 and pass for a space.
        if (c <= 0xFFFF && text::isRegexSpace(char16_t(c))) {
            if (run != Run::space)
                out += u' ';
            run = Run::space;
        } else if (c == QChar::ReplacementCharacter || !QChar::isPrint(c)) {
            if (run != Run::junk)
                out += QChar(QChar::ReplacementCharacter);
            run = Run::junk;
        } else {
            out += text.mid(i, width);
            run = Run::none;
        }
        i += width;
    }
    // Runs are already collapsed, so trimming takes at most one space from each end. With
    // maxLength 220 the loop stops at 223 units or more, which leaves at least 221 and still shows
    // that text was cut.
    const QStringView shown = text::trimmedView(out);
    if (shown.size() <= maxLength)
        return shown.toString();
    // Keeps a surrogate pair whole: if unit 219 of a 220 limit is the first half, the cut moves to
    // 219. maxLength must be at least 1 for this index to be valid.
    const qsizetype cut = shown[maxLength - 1].isHighSurrogate() ? maxLength - 1 : maxLength;
    return shown.first(cut).toString() + QStringLiteral("...");
}

// Names in lower case; a header that arrives more than once has its values joined with ",".
HeaderMap headerMap(const HttpResponse &response)
{
    HeaderMap headers;
    for (const auto &[name, value] : response.rawHeaders) {
        const QString key = QString::fromLatin1(name).toLower();
        const QString text = QString::fromUtf8(value);
        auto existing = headers.find(key);
        if (existing == headers.end())
            headers.insert(key, text);
        else
            *existing += u',' + text;
    }
    return headers;
}

// Why a fetched list is not in the cache, as the user reads it.
QString notSavedMessage(std::exception_ptr error)
{
    // Rethrowing is how the type behind the exception_ptr is recovered, so error must not be null.
    // A write error with another cause than a full disk leaves the try as well and gets the
    // general text below.
    try {
        std::rethrow_exception(error);
    } catch (const FileWriteError &failure) {
        if (failure.noSpace())
            return SubscriptionRepository::kNotSavedPrefix + SubscriptionRepository::kNoSpaceReason;
    } catch (...) {
    }
    return SubscriptionRepository::kNotSavedPrefix + displayTextOf(error);
}

// The copy of the hardware id; none when there is no copy store or it cannot be read.
std::optional<QString> readHwidCopy(PreferenceStore *copy)
{
    if (!copy)
        return std::nullopt;
    try {
        // An empty stored value counts as no copy, so an empty id is never sent to the panel from
        // here.
        std::optional<QString> value = copy->readText(SubscriptionRepository::kHwidEntry);
        if (value && !value->isEmpty())
            return value;
    } catch (const std::exception &) {
        qCWarning(lcSubscription).noquote()
            << "the hardware id's copy cannot be read:" << displayTextOf(std::current_exception());
    }
    return std::nullopt;
}

// Tells whether the id is now in the copy. A failure is logged and not thrown, because the copy
// alone must not stop a fetch; loadHwid needs the result only when the secure store failed to keep
// a new id.
bool writeHwidCopy(PreferenceStore *copy, const QString &hwid)
{
    if (!copy)
        return false;
    try {
        copy->writeText(SubscriptionRepository::kHwidEntry, hwid);
        return true;
    } catch (const std::exception &) {
        qCWarning(lcSubscription).noquote()
            << "the hardware id's copy cannot be written:" << displayTextOf(std::current_exception());
        return false;
    }
}

// The count is passed separately because enrichAndCommit has already moved the servers out of the
// result. Without info from the headers the subscription counts as active, with no expiry date.
SubscriptionInfo infoFor(const SubscriptionParseResult &result, qsizetype serverCount)
{
    const int count = static_cast<int>(serverCount);
    if (result.info)
        return result.info->copyWith(count);
    return SubscriptionInfo{
        .isActive = true, .expiresAt = std::nullopt, .serverCount = count, .rawUserInfo = std::nullopt};
}

}  // namespace

SubscriptionRepository::SubscriptionRepository(std::shared_ptr<SecureStore> store,
                                               std::unique_ptr<ServerGeoService> geo, Options options, QObject *parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_options(std::move(options)),
      m_cache(new EncryptedServerCache(m_store, this)),
      m_geo(geo ? geo.release() : new ServerGeoService())
{
    // The constructor released the unique_ptr, so from here the QObject parent owns the service
    // and deletes it, as it does the cache.
    m_geo->setParent(this);
}

SubscriptionRepository::~SubscriptionRepository() = default;

const QStringList &SubscriptionRepository::alternateUserAgents()
{
    // Static storage matters: the retry loop holds a reference to an entry across its waits, even
    // when the repository is destroyed meanwhile.
    static const QStringList agents = {
        QStringLiteral("v2rayN/6.42 (Windows)"),
        QStringLiteral("v2rayNG/1.8.19"),
        QStringLiteral("Happ/2.8.0"),
        QStringLiteral("Happ/1.0"),
        QStringLiteral("Streisand/1.6.25"),
        QStringLiteral("Streisand"),
        QStringLiteral("V2Box/1.0"),
        QStringLiteral("ktor-client"),
        QStringLiteral("com.v2ray.ang/1.0"),
        QStringLiteral("Clash.Meta/1.18.0"),
        QStringLiteral("ClashMeta/1.18.0"),
        QStringLiteral("ClashMetaForAndroid/2.10.4"),
        QStringLiteral("Mihomo/1.18.0"),
        QStringLiteral("sing-box/1.10.0"),
        QStringLiteral("SFI/1.10.0"),
        QStringLiteral("NekoBox/1.3.0"),
        QStringLiteral("PELQ VPN/1.0"),
        QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"),
    };
    return agents;
}

QCoro::Task<VpnServerList> SubscriptionRepository::fetchAndCache(QString url, StillWanted stillWanted)
{
    // Becomes null when the repository is destroyed. It has to be made before the first wait,
    // while the object surely exists.
    QPointer<SubscriptionRepository> self(this);
    QString hwid = co_await loadHwid(m_store, m_options.hardwareIdCopy, m_hwidCreation);
    if (!self)
        throw repositoryGone();

    // Started after the hardware id is known, so a slow secure store does not use up download
    // time. The first request and all retries share it; the geo lookup and the cache write are
    // outside it.
    const QDeadlineTimer deadline(m_options.fetchTimeLimit);
    const QString firstAgent = alternateUserAgents().constFirst();
    // A request error here ends the fetch: retrying other identities cannot help it.
    HttpResponse first = co_await self->request(url, hwid, firstAgent, deadline);
    if (!self)
        throw repositoryGone();

    ReadAnswers read;
    if (first.statusCode != 200) {
        // The retry starts again with the first identity, so that one is asked a second time. If
        // nothing comes of it, a refusal found on the way is shown in preference to the first
        // answer's HTTP status.
        SubscriptionParseResult retried =
            co_await self->retryWithAlternateUserAgents(url, hwid, deadline, std::move(read));
        if (!self)
            throw repositoryGone();
        if (retried.servers.isEmpty())
            throw HttpError(HttpError::Kind::unknown,
                            retried.refusal ? retried.refusal->message : httpErrorMessage(first));
        VpnServerList servers = co_await self->enrichAndCommit(std::move(retried), std::move(stillWanted));
        co_return servers;
    }

    SubscriptionParseResult result = readAnswer(firstAgent, first, read);
    // Kept when a retry finds servers; a retry that finds none replaces it with its own list of
    // attempts.
    m_lastAttemptSummary = attemptSummary(firstAgent, result.servers.size(), first);
    // A device limit or an expired subscription is the same for every client identity.
    if (result.servers.isEmpty() && result.refusal && result.refusal->final)
        throw HttpError(HttpError::Kind::unknown, result.refusal->message);
    if (result.servers.isEmpty()) {
        // Set aside because the retry result replaces the whole of result. The retry's own refusal
        // wins; the first one is used only when the retry brought none, and with neither the
        // message is the general one with the attempts.
        std::optional<PanelRefusal> firstRefusal = result.refusal;
        SubscriptionParseResult retried =
            co_await self->retryWithAlternateUserAgents(url, hwid, deadline, std::move(read));
        if (!self)
            throw repositoryGone();
        result = std::move(retried);
        if (!result.refusal)
            result.refusal = std::move(firstRefusal);
    }
    if (result.servers.isEmpty())
        throw HttpError(HttpError::Kind::unknown,
                        result.refusal ? result.refusal->message : emptySubscriptionMessage());
    VpnServerList servers = co_await enrichAndCommit(std::move(result), std::move(stillWanted));
    co_return servers;
}

QCoro::Task<VpnServerList> SubscriptionRepository::enrichAndCommit(SubscriptionParseResult result,
                                                                   StillWanted stillWanted)
{
    QPointer<SubscriptionRepository> self(this);
    // A failure here leaves the method before anything is stored, so the previous info, save
    // failure and cache all stay as they were.
    VpnServerList enriched = co_await m_geo->enrichAll(std::move(result.servers));
    if (!self)
        throw repositoryGone();
    // A caller that has moved on (a newer refresh) must not see its older list become the
    // subscription's state or the cache.
    if (stillWanted && !stillWanted())
        throw FetchSuperseded();
    // Set before the cache write, so the new state holds even if that write fails.
    m_lastSubscriptionInfo = infoFor(result, enriched.size());
    // The list is good even when the disk or the keyring will not keep it: it is shown, and
    // the previous cache stays as it was.
    std::exception_ptr saveError;
    try {
        co_await m_cache->write(enriched);
    } catch (...) {
        saveError = std::current_exception();
    }
    if (saveError)
        qCWarning(lcSubscription).noquote() << "the fetched servers were not cached:" << displayTextOf(saveError);
    // The write was another wait, so the repository may be gone. The list is a local of the
    // coroutine and is returned either way; only the member update is skipped. A successful write
    // clears an older failure.
    if (self)
        m_lastSaveFailure = saveError ? std::optional<QString>(notSavedMessage(saveError)) : std::nullopt;
    co_return enriched;
}

QCoro::Task<VpnServerList> SubscriptionRepository::loadCached()
{
    // The cached list goes through the server filter again, so entries the filter turns down are
    // left out even if they were stored. After this wait no member is used.
    VpnServerList cached = co_await m_cache->read();
    co_return SubscriptionServerFilter::filter(std::move(cached));
}

// Static, with its parameters taken by value, so it can finish storing the id even when the
// repository is destroyed during one of its waits.
QCoro::Task<QString> SubscriptionRepository::loadHwid(std::shared_ptr<SecureStore> store,
                                                      std::shared_ptr<PreferenceStore> copy, AsyncMutex creating)
{
    // Two fetches in flight must not each create an id: the panel would see two devices.
    const AsyncMutex::Guard guard = co_await creating.lock();
    const std::optional<QString> copied = readHwidCopy(copy.get());
    std::optional<QString> stored;
    std::exception_ptr storeError;
    try {
        stored = co_await store->read(kHwidEntry);
    } catch (...) {
        // Kept instead of thrown, since the copy may still supply the id. It is thrown below only
        // when the copy has none.
        storeError = std::current_exception();
    }
    // The secure store wins when the two differ, and the copy is brought into line with it. A
    // missing copy differs as well and is filled in here.
    if (stored && !stored->isEmpty()) {
        if (copied != stored)
            writeHwidCopy(copy.get(), *stored);
        co_return *stored;
    }
    if (copied) {
        // Put back only when the store answered and had no id. After a failed read it may hold a
        // different one, which this write would replace.
        if (!storeError) {
            try {
                co_await store->write(kHwidEntry, *copied);
            } catch (...) {
                qCWarning(lcSubscription).noquote() << "the hardware id cannot be put back into the secure store:"
                                                    << displayTextOf(std::current_exception());
            }
        }
        co_return *copied;
    }
    // A store that did not answer may still hold the id: a new one would cost a device slot.
    if (storeError)
        std::rethrow_exception(storeError);
    const QString hwid = uuid::v4();
    std::exception_ptr writeError;
    try {
        co_await store->write(kHwidEntry, hwid);
    } catch (...) {
        // Not final yet: the id is accepted when at least one of the two places has kept it, so
        // the copy is tried first. Only when both fail does the fetch end.
        writeError = std::current_exception();
    }
    // An id kept nowhere would be a new device at every fetch.
    if (!writeHwidCopy(copy.get(), hwid) && writeError)
        std::rethrow_exception(writeError);
    co_return hwid;
}

QCoro::Task<HttpResponse> SubscriptionRepository::request(QString url, QString hwid, QString userAgent,
                                                          QDeadlineTimer deadline)
{
    QNetworkRequest request{QUrl(url)};
    // The order panels see, as the client programs they know send it.
    request.setRawHeader("User-Agent", userAgent.toUtf8());
    request.setRawHeader("Accept", "*/*");
    // Asks the panel to send the body uncompressed.
    request.setRawHeader("Accept-Encoding", "identity");
    // The same id goes out under this name and the next one, so both must change together.
    request.setRawHeader("X-HWID", hwid.toUtf8());
    request.setRawHeader("X-Device-ID", hwid.toUtf8());
    request.setRawHeader("X-Device-OS", "Windows");
    request.setRawHeader("X-Ver-OS", "10/11");
    request.setRawHeader("X-Device-Model", "PELQ VPN Windows");
    if (m_options.sslConfiguration)
        request.setSslConfiguration(*m_options.sslConfiguration);
    qCDebug(lcSubscription).noquote() << "requesting the subscription as" << userAgent;
    // Read before the wait: the repository may be gone after it.
    const qsizetype maxBodyBytes = m_options.maxBodyBytes;
    const std::chrono::milliseconds timeLimit = m_options.fetchTimeLimit;
    // The idle limit starts anew with each wait, while the deadline is the one shared by the
    // fetch: if the first identity takes 70 of 90 seconds, all the others together have 20.
    const HttpLimits limits{.idle = m_options.receiveTimeout,
                            .maxRedirects = kMaxRedirects,
                            .maxBodyBytes = maxBodyBytes,
                            .deadline = deadline};
    try {
        HttpResponse response = co_await httpGet(m_network, std::move(request), limits);
        co_return response;
    } catch (const HttpBodyError &error) {
        if (error.reason() == HttpBodyError::Reason::tooLarge)
            throw FetchLimitError(tooLargeMessage(maxBodyBytes));
        // Other body errors keep their type, so during the retries they count against one identity
        // only.
        throw;
    } catch (const HttpDeadlineError &) {
        throw FetchLimitError(tooSlowMessage(timeLimit));
    }
}

SubscriptionParseResult SubscriptionRepository::readAnswer(const QString &userAgent, const HttpResponse &response,
                                                           ReadAnswers &read) const
{
    const QByteArray key = answerKey(response);
    // Only results without servers are stored, so a hit always means another answer without
    // servers. Its refusal, if there was one, comes back with it.
    if (const auto known = read.constFind(key); known != read.constEnd()) {
        qCDebug(lcSubscription).noquote() << "the answer to" << userAgent << "was read before";
        return *known;
    }
    qCDebug(lcSubscription).noquote() << "reading the answer to" << userAgent << u'(' << response.body.size()
                                      << "bytes)";
    SubscriptionParseResult result = m_parser.parse(bodyText(response), headerMap(response));
    // An answer with servers ends the fetch; only the others can come again.
    if (result.servers.isEmpty())
        read.insert(key, result);
    return result;
}

QCoro::Task<SubscriptionParseResult> SubscriptionRepository::retryWithAlternateUserAgents(QString url, QString hwid,
                                                                                          QDeadlineTimer deadline,
                                                                                          ReadAnswers read)
{
    QPointer<SubscriptionRepository> self(this);
    QStringList attempts;
    std::optional<PanelRefusal> refusal;
    // Ends early with the first identity that brings servers, at a final refusal, or on an error
    // that holds for the whole fetch.
    for (const QString &agent : alternateUserAgents()) {
        if (!self)
            throw repositoryGone();
        try {
            HttpResponse response = co_await self->request(url, hwid, agent, deadline);
            if (!self)
                throw repositoryGone();
            // An identity turned away with another status leaves no trace in the summary. If that
            // happens to every one, the summary is empty.
            if (response.statusCode != 200)
                continue;
            SubscriptionParseResult result = self->readAnswer(agent, response, read);
            attempts.append(attemptSummary(agent, result.servers.size(), response));
            if (!result.servers.isEmpty())
                co_return result;
            // The first refusal is kept until a final one replaces it. With A and B not final and
            // C final, C is reported and the loop stops; without C it is A.
            if (result.refusal && (!refusal || result.refusal->final))
                refusal = result.refusal;
            if (refusal && refusal->final)
                break;
        } catch (const FetchLimitError &) {
            // This handler and the next must stand before the catch-all, which would otherwise
            // record the error and try the next identity.
            throw;
        } catch (const HttpRedirectLoopError &) {
            throw;
        } catch (...) {
            // The error thrown above for a destroyed repository lands here too. It must leave the
            // loop, because the code after it uses members.
            if (!self)
                throw;
            attempts.append(agent + QStringLiteral(": ") + displayTextOf(std::current_exception()));
        }
    }
    // The pointer needs no new check: every way out of the loop has tested it after the last wait.
    self->m_lastAttemptSummary = attempts.mid(0, kSummaryAttempts).join(QStringLiteral(" | "));
    SubscriptionParseResult nothing;
    nothing.refusal = std::move(refusal);
    co_return nothing;
}

QString SubscriptionRepository::attemptSummary(const QString &userAgent, qsizetype serverCount,
                                               const HttpResponse &response)
{
    // A missing header is written as unknown. Both the header value and the body preview go
    // through printable, so neither can bring line breaks into the message.
    const std::optional<QByteArray> contentType = response.header("content-type");
    QString summary =
        QStringLiteral("UA=\"") + userAgent + QStringLiteral("\", HTTP ") + QString::number(response.statusCode)
        + QStringLiteral(", content-type=")
        + (contentType ? printable(QString::fromUtf8(*contentType), kContentTypeLength) : QStringLiteral("unknown"))
        + QStringLiteral(", parsed=") + QString::number(serverCount);
    const QString preview = bodyPreview(response.body);
    if (!preview.isEmpty())
        summary += QStringLiteral(", preview=\"") + preview + u'"';
    return summary;
}

QString SubscriptionRepository::bodyPreview(const QByteArray &body)
{
    const QString asText = QString::fromUtf8(body);
    // A base64 body is shown decoded; a few characters are no base64 body.
    const qsizetype base64Characters = base64::lenientCharacterCount(asText);
    // With 7 base64 characters or fewer the text is shown as it came, and also when decoding
    // fails.
    const QString source =
        base64Characters > 7 ? base64::decodeLenientUtf8(asText, base64Characters).value_or(asText) : asText;
    const QString preview = printable(source, kPreviewLength);
    // Mostly unreadable: binary data, which a preview would only show as a row of U+FFFD.
    if (preview.count(QChar(QChar::ReplacementCharacter)) * 4 > preview.size())
        return QStringLiteral("[двоичные данные: %1 байт]").arg(body.size());
    // Reached when at most a quarter of the preview is U+FFFD: 10 in 40 characters is still shown,
    // 10 in 39 gives the byte count instead. A run counts once, since printable has collapsed it.
    return preview;
}

QString SubscriptionRepository::httpErrorMessage(const HttpResponse &response)
{
    QString message = QStringLiteral("Subscription HTTP ") + QString::number(response.statusCode);
    const QString preview = bodyPreview(response.body);
    if (!preview.isEmpty())
        message += QStringLiteral(": ") + preview;
    return message;
}

QString SubscriptionRepository::emptySubscriptionMessage() const
{
    // The search below sees the body only through the previews in this summary, so a phrase past
    // the preview's cut is not found.
    const QString summary = m_lastAttemptSummary.value_or(QString());
    if (isUnsupportedStub(summary))
        return QStringLiteral("Remnawave вернул заглушку “Приложение не поддерживается”. Для этого URL на панели не "
                              "настроено правило выдачи для известных клиентов (XRAY_JSON/XRAY_BASE64/SINGBOX/MIHOMO), "
                              "либо short UUID не относится к активной подписке. ")
               + summary;
    return QStringLiteral("Подписка не содержит узлов. ") + summary;
}

bool SubscriptionRepository::isUnsupportedStub(const QString &text)
{
    // Lowered once so that the phrases match in any case; they must therefore be written in lower
    // case here.
    const QString lower = text.toLower();
    return lower.contains(QStringLiteral("приложение не поддерживается"))
           || lower.contains(QStringLiteral("application not supported"))
           || lower.contains(QStringLiteral("not supported")) || lower.contains(QStringLiteral("@0.0.0.0:1"));
}

}  // namespace pelq
