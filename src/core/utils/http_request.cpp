#include "core/utils/http_request.h"

#include "core/utils/async_primitives.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>

namespace pelq {
namespace {

// Errors Qt reports for answers that did arrive (4xx and 5xx statuses).
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int code = error;
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError
           || (code >= 401 && code <= 499);
}

HttpError requestError(QNetworkReply::NetworkError error, const QStringList &sslErrors, const HttpLimits &limits)
{
    using K = HttpError::Kind;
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
    case QNetworkReply::TooManyRedirectsError:
        return HttpError(K::unknown, QStringLiteral("Too many redirects (more than %1)").arg(limits.maxRedirects));
    case QNetworkReply::InsecureRedirectError:
        return HttpError(K::unknown, QStringLiteral("Redirect to an insecure address refused"));
    case QNetworkReply::ProtocolUnknownError:
        return HttpError(K::unknown, QStringLiteral("Unsupported address scheme"));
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
        reply->disconnect();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};

}  // namespace

HttpError::HttpError(Kind kind, const QString &message)
    : AppError(QStringLiteral("HttpError [") + kindName(kind) + u']', message),
      m_httpKind(kind)
{
}

QString HttpError::kindName(Kind kind)
{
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

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    for (const auto &pair : rawHeaders) {
        if (QByteArrayView(pair.first).compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return std::nullopt;
}

QCoro::Task<HttpResponse> httpGet(QNetworkAccessManager &manager, QNetworkRequest request, HttpLimits limits)
{
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    std::unique_ptr<QNetworkReply, ReplyDeleter> owned(manager.get(request));
    QPointer<QNetworkReply> reply = owned.get();
    AsyncEvent done;
    bool timedOut = false;
    QStringList sslErrors;

    // Owned by this frame: it cannot fire once the frame is gone.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(limits.idle);
    QObject::connect(&idle, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    const auto restart = [&idle] { idle.start(); };
    QObject::connect(reply, &QNetworkReply::requestSent, &idle, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, restart);
    QObject::connect(reply, &QNetworkReply::readyRead, &idle, restart);
    QObject::connect(reply, &QNetworkReply::sslErrors, &idle, [&sslErrors](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            sslErrors.append(error.errorString());
    });
    QObject::connect(reply, &QNetworkReply::finished, &idle, done.setter());
    QObject::connect(reply, &QObject::destroyed, &idle, done.setter());
    idle.start();
    if (reply->isFinished())
        done.set();

    co_await done.wait();
    idle.stop();

    if (!reply) {
        owned.release();  // already deleted with its manager
        throw HttpError(HttpError::Kind::cancel, QStringLiteral("Request cancelled"));
    }
    if (timedOut)
        throw HttpError(HttpError::Kind::receiveTimeout,
                        QStringLiteral("No data received for %1 ms").arg(limits.idle.count()));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && !(status.isValid() && isStatusError(error)))
        throw requestError(error, sslErrors, limits);
    const int code = status.isValid() ? status.toInt() : 0;
    if (code < 100 || code > 599)
        throw HttpError(HttpError::Kind::badResponse, QStringLiteral("Invalid HTTP status %1").arg(code));

    HttpResponse response;
    response.statusCode = code;
    response.rawHeaders = reply->rawHeaderPairs();
    response.body = reply->readAll();
    co_return response;
}

}  // namespace pelq
