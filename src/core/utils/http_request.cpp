/*
 * Performs HTTP GET requests as coroutines, bounded in silence, total time, body size and
 * redirects, and turns failures into typed exceptions. httpGet loops over the hops, and getOnce
 * runs each one, where timers and reply signals share a stop reason and a body buffer in the
 * coroutine frame. A redirect with a location starts the next hop; another answer goes through
 * decodedBody and back to the caller. The size limit is applied to the bytes received and again to
 * the bytes after decompression. A status such as 404 or 500 is not an exception: it comes back in
 * the response.
 */
#include "core/utils/http_request.h"

#include "core/utils/async_primitives.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>

#include <zlib.h>

#include <array>

namespace pelq {
namespace {

// Errors Qt reports for answers that did arrive (4xx and 5xx statuses).
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Works on the ranges of Qt's enumeration: 201 to 299 are content errors and 401 to 499 server
    // errors. A 404 arrives as ContentNotFoundError (203) and so counts as an answer, while
    // ProtocolFailure (399) does not.
    const int code = error;
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError
           || (code >= 401 && code <= 499);
}

HttpError unsupportedScheme()
{
    return HttpError(HttpError::Kind::unknown, QStringLiteral("Unsupported address scheme"));
}

HttpError requestError(QNetworkReply::NetworkError error, const QStringList &sslErrors)
{
    using K = HttpError::Kind;
    // getOnce reports its own stops before it gets here, so OperationCanceledError means a
    // cancellation that it did not start.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return HttpError(K::connectionError, QStringLiteral("Connection refused"));
    case QNetworkReply::RemoteHostClosedError:
        return HttpError(K::connectionError, QStringLiteral("Connection closed by the server"));
    case QNetworkReply::HostNotFoundError:
        return HttpError(K::connectionError, QStringLiteral("Host not found"));
    case QNetworkReply::TimeoutError:
        return HttpError(K::connectionTimeout, QStringLiteral("Connection timed out"));
    case QNetworkReply::OperationCanceledError:
        return HttpError(K::cancel, QStringLiteral("Request cancelled"));
    case QNetworkReply::SslHandshakeFailedError:
        return HttpError(K::badCertificate, sslErrors.isEmpty() ? QStringLiteral("TLS handshake failed")
                                                                : QStringLiteral("TLS handshake failed: ")
                                                                      + sslErrors.join(QStringLiteral("; ")));
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return HttpError(K::connectionError, QStringLiteral("Network unavailable"));
    case QNetworkReply::ProtocolUnknownError:
        return unsupportedScheme();
    case QNetworkReply::ProtocolFailure:
        return HttpError(K::badResponse, QStringLiteral("Malformed HTTP response"));
    default:
        return HttpError(K::unknown, QStringLiteral("Network error (code %1)").arg(int(error)));
    }
}

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (!reply)
            return;
        // Disconnecting has to come before abort(), which emits finished: no handler may run while
        // the frame whose locals it uses is being torn down. Deletion is left to the event loop,
        // as the reply may still be in the middle of emitting a signal.
        reply->disconnect();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};

}  // namespace

// The base is built before m_httpKind is set, so the bracketed name has to come from the
// parameter.
HttpError::HttpError(Kind kind, const QString &message)
    : AppError(QStringLiteral("HttpError [") + kindName(kind) + u']', message),
      m_httpKind(kind)
{
}

QString HttpError::kindName(Kind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a new kind
    // that has no name here.
    switch (kind) {
    case Kind::connectionError:
        return QStringLiteral("connectionError");
    case Kind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case Kind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case Kind::badCertificate:
        return QStringLiteral("badCertificate");
    case Kind::badResponse:
        return QStringLiteral("badResponse");
    case Kind::cancel:
        return QStringLiteral("cancel");
    case Kind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// The first match wins when a header is repeated. A header that is present but empty gives an
// empty array, not nullopt.
std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    for (const auto &pair : rawHeaders) {
        if (QByteArrayView(pair.first).compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return std::nullopt;
}

// Has the same kind as the idle timeout in getOnce, so only the exception's type tells the two
// apart.
HttpDeadlineError::HttpDeadlineError()
    : HttpError(Kind::receiveTimeout, QStringLiteral("Time limit of the exchange reached"))
{
}

HttpRedirectLoopError::HttpRedirectLoopError(int limit)
    : HttpError(Kind::unknown, QStringLiteral("Too many redirects (more than %1)").arg(limit))
{
}

namespace {

// Qt's own buffer for a reply: the body is taken out and counted as it comes, so a fast
// sender never piles up more than this inside Qt.
constexpr qint64 kReplyBufferBytes = 256 * 1024;

// Other 3xx statuses, such as 304, are not followed and reach the caller as ordinary answers.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpBodyError bodyTooLarge(qsizetype limit)
{
    return HttpBodyError(HttpBodyError::Reason::tooLarge, QStringLiteral("Body larger than %1 bytes").arg(limit));
}

// One request, no redirect followed.
QCoro::Task<HttpResponse> getOnce(QNetworkAccessManager &manager, const QNetworkRequest &request,
                                  const HttpLimits &limits)
{
    enum class Stop { none, idle, deadline, tooLarge };
    // The deadline is one point in time shared by all hops, so an earlier hop may have used it up;
    // then no request is sent.
    if (limits.deadline.hasExpired())
        throw HttpDeadlineError();

    std::unique_ptr<QNetworkReply, ReplyDeleter> owned(manager.get(request));
    // The reply can be deleted along with its manager during the wait below. This pointer then
    // turns null, which owned cannot notice.
    QPointer<QNetworkReply> reply = owned.get();
    reply->setReadBufferSize(kReplyBufferBytes);
    AsyncEvent done;
    Stop stop = Stop::none;
    QStringList sslErrors;
    QByteArray body;

    // Owned by this frame: they cannot fire once the frame is gone.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(limits.idle);
    // The reason is stored before abort(), because abort() emits finished and the code after the
    // wait reads stop. The first reason is kept if another limit is hit as well.
    const auto stopWith = [&stop, reply](Stop why) {
        if (stop == Stop::none)
            stop = why;
        reply->abort();
    };
    // With reply as the context object, the timeouts are disconnected once the reply is destroyed,
    // so stopWith is not called by a timer through a null pointer.
    QObject::connect(&idle, &QTimer::timeout, reply, [&stopWith] { stopWith(Stop::idle); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&stopWith] { stopWith(Stop::deadline); });
    // remainingTime() is -1 for a deadline that never expires, and the max would turn that into a
    // timeout at once, so no timer is started in that case.
    if (!limits.deadline.isForever())
        deadline.start(std::max<qint64>(0, limits.deadline.remainingTime()));

    // Past the limit the download stops at once: not one byte more is read or kept.
    const auto take = [&body, &limits, &stopWith, reply] {
        // Counts the waiting bytes before reading them. With a limit of 1000 and 900 bytes kept,
        // 100 more are taken, but 101 stop the download.
        if (body.size() + reply->bytesAvailable() > limits.maxBodyBytes)
            stopWith(Stop::tooLarge);
        else
            body += reply->readAll();
    };
    // idle is the context object for the reply's signals: it dies with the frame, and the handlers
    // that refer to the frame's locals go with it.
    QObject::connect(reply, &QNetworkReply::requestSent, &idle, [&idle] { idle.start(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, [&idle, &limits, &stopWith, reply] {
        idle.start();
        // A declared length over the limit ends the request before the body is read. The header
        // may be absent, so take still counts what arrives.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBodyBytes)
            stopWith(Stop::tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &idle, [&idle, &take] {
        idle.start();
        take();
    });
    // The errors are only collected, not ignored, so the handshake still fails and requestError
    // can name the causes.
    QObject::connect(reply, &QNetworkReply::sslErrors, &idle, [&sslErrors](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            sslErrors.append(error.errorString());
    });
    QObject::connect(reply, &QNetworkReply::finished, &idle, done.setter());
    // A reply deleted with its manager may never emit finished; without this connection the wait
    // would not end.
    QObject::connect(reply, &QObject::destroyed, &idle, done.setter());
    // Started before requestSent as well, so the idle limit also covers looking up the host and
    // connecting.
    idle.start();
    // A reply may have finished before the connections above were made, and its signal would then
    // be missed.
    if (reply->isFinished())
        done.set();

    co_await done.wait();
    idle.stop();
    deadline.stop();

    if (!reply) {
        owned.release();  // already deleted with its manager
        throw HttpError(HttpError::Kind::cancel, QStringLiteral("Request cancelled"));
    }
    // Picks up bytes that no readyRead handler has taken. This can still set tooLarge, so it must
    // come before the switch on stop.
    if (stop == Stop::none && reply->bytesAvailable() > 0)
        take();
    switch (stop) {
    case Stop::idle:
        throw HttpError(HttpError::Kind::receiveTimeout,
                        QStringLiteral("No data received for %1 ms").arg(limits.idle.count()));
    case Stop::deadline:
        throw HttpDeadlineError();
    case Stop::tooLarge:
        throw bodyTooLarge(limits.maxBodyBytes);
    case Stop::none:
        break;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // A valid status alone is not enough: if the connection breaks in mid-body, the status is
    // there but the error is not a status error, and the partial body is dropped.
    if (error != QNetworkReply::NoError && !(status.isValid() && isStatusError(error)))
        throw requestError(error, sslErrors);
    // A missing status becomes 0, which the range check below turns into badResponse.
    const int code = status.isValid() ? status.toInt() : 0;
    if (code < 100 || code > 599)
        throw HttpError(HttpError::Kind::badResponse, QStringLiteral("Invalid HTTP status %1").arg(code));

    HttpResponse response;
    response.statusCode = code;
    response.rawHeaders = reply->rawHeaderPairs();
    response.body = std::move(body);
    co_return response;
}

// zlib's inflate over the whole body; windowBits picks the wrapper (gzip, zlib or none).
// Stops at the first byte past limit, so a small bomb never grows past it.
std::optional<QByteArray> inflated(const QByteArray &input, int windowBits, qsizetype limit)
{
    // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own
    // allocation.
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = static_cast<uInt>(input.size());
    QByteArray output;
    std::array<char, 64 * 1024> chunk;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR with a fresh output chunk: the input ended before the stream did.
        if (status != Z_OK && status != Z_STREAM_END) {
            // After inflateInit2 succeeds, each way out has to call inflateEnd, or zlib's internal
            // state leaks.
            inflateEnd(&stream);
            return std::nullopt;
        }
        const qsizetype produced = qsizetype(chunk.size()) - stream.avail_out;
        // Checked before appending, so output stays within the limit. This throws instead of
        // returning nothing, so decodedBody does not go on to try another wrapper.
        if (output.size() + produced > limit) {
            inflateEnd(&stream);
            throw bodyTooLarge(limit);
        }
        output.append(chunk.data(), produced);
    }
    inflateEnd(&stream);
    return output;
}

// The body as the server meant it. Other codings than gzip and deflate are refused: the
// request asks for none, and bytes that cannot be read are no answer.
QByteArray decodedBody(const HttpResponse &response, qsizetype limit)
{
    // A missing header and an empty one both mean an unencoded body. The whole value is compared,
    // so a list such as "gzip, br" is refused.
    const QByteArray coding = response.header("content-encoding").value_or(QByteArray()).trimmed().toLower();
    if (coding.isEmpty() || coding == "identity")
        return response.body;
    std::optional<QByteArray> decoded;
    if (coding == "gzip" || coding == "x-gzip") {
        // In zlib's convention, adding 16 to the window bits expects a gzip wrapper, the plain
        // value a zlib wrapper and the negative value a bare deflate stream.
        decoded = inflated(response.body, 16 + MAX_WBITS, limit);
    } else if (coding == "deflate") {
        // Meant to be zlib-wrapped; some servers send the bare stream.
        decoded = inflated(response.body, MAX_WBITS, limit);
        if (!decoded)
            decoded = inflated(response.body, -MAX_WBITS, limit);
    } else {
        QString name;
        // The name comes from the server, so the message shows at most 32 characters of it, with
        // "?" for spaces and unprintable bytes: "gzip, br" reads "gzip,?br".
        for (const char c : coding.left(32))
            name += (c >= 0x21 && c <= 0x7e) ? QChar::fromLatin1(c) : QChar(u'?');
        throw HttpBodyError(HttpBodyError::Reason::undecodable,
                            QStringLiteral("Unsupported content encoding \"%1\"").arg(name));
    }
    if (!decoded)
        throw HttpBodyError(HttpBodyError::Reason::undecodable,
                            QStringLiteral("Damaged %1 body").arg(QString::fromLatin1(coding)));
    return *std::move(decoded);
}

}  // namespace

QCoro::Task<HttpResponse> httpGet(QNetworkAccessManager &manager, QNetworkRequest request, HttpLimits limits)
{
    // Redirects are followed here, each hop on a connection of its own: Qt sends a request
    // again when a kept connection closes under it, so with its own following (or a shared
    // connection) a redirect loop would cost the server up to twice the hops.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkAccessManager *current = &manager;
    std::unique_ptr<QNetworkAccessManager> hopManager;
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = co_await getOnce(*current, request, limits);
        // A redirect status without a location header leaves this empty, and the response is
        // returned as the final answer.
        const std::optional<QByteArray> location =
            isRedirect(response.statusCode) ? response.header("location") : std::nullopt;
        if (!location) {
            response.body = decodedBody(response, limits.maxBodyBytes);
            co_return response;
        }
        // redirects counts the hops already followed: with a limit of 5, the sixth redirect answer
        // throws, after six requests.
        if (redirects == limits.maxRedirects)
            throw HttpRedirectLoopError(limits.maxRedirects);
        const QUrl from = request.url();
        // Resolving against the current address lets a relative location such as "/new" work, and
        // makes each hop relative to the one before it.
        const QUrl target = from.resolved(QUrl::fromEncoded(location->trimmed()));
        if (!target.isValid() || (target.scheme() != u"https" && target.scheme() != u"http"))
            throw unsupportedScheme();
        // Only the step from https down to http is refused; http to http and http to https are
        // followed.
        if (from.scheme() == u"https" && target.scheme() == u"http")
            throw HttpError(HttpError::Kind::unknown, QStringLiteral("Redirect to an insecure address refused"));
        request.setUrl(target);
        // The caller's manager is alive here: its reply just finished, with no wait since.
        auto next = std::make_unique<QNetworkAccessManager>();
        // A new manager does not know the caller's proxy, and without this line later hops could
        // take another route than the first.
        next->setProxy(manager.proxy());
        // Destroys the previous hop's manager, which is possible only now that its reply has
        // finished and the response has been copied out. current would dangle if it were not set
        // again right after.
        hopManager = std::move(next);
        current = hopManager.get();
    }
}

}  // namespace pelq
