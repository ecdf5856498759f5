#pragma once

#include "core/utils/app_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QList>
#include <QNetworkRequest>
#include <QPair>

#include <chrono>

class QNetworkAccessManager;

namespace pelq {

// A request that got no usable answer. The text form is "HttpError [kind]: message"; the
// message never contains the request's address, which may carry a secret (a subscription's
// short id).
class HttpError : public AppError {
public:
    enum class Kind {
        connectionError,
        connectionTimeout,
        receiveTimeout,
        badCertificate,
        badResponse,
        cancel,
        unknown
    };

    HttpError(Kind kind, const QString &message);

    Kind httpKind() const { return m_httpKind; }
    static QString kindName(Kind kind);

private:
    Kind m_httpKind;
};

// The answer arrived but its body is unusable: larger than the limit (the download stops at
// the first byte past it), or in a content coding that cannot be read.
class HttpBodyError : public HttpError {
public:
    enum class Reason { tooLarge, undecodable };

    HttpBodyError(Reason reason, const QString &message) : HttpError(Kind::badResponse, message), m_reason(reason) {}

    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// The deadline of the limits passed before the exchange was over.
class HttpDeadlineError : public HttpError {
public:
    HttpDeadlineError();
};

// Redirects went on past the limit; the same request with other headers would loop too.
class HttpRedirectLoopError : public HttpError {
public:
    explicit HttpRedirectLoopError(int limit);
};

// Any answer with a status from 100 to 599, 4xx and 5xx included.
struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> rawHeaders;

    // The value of the header named name (any case), or nothing.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct HttpLimits {
    static constexpr qsizetype kDefaultMaxBodyBytes = 16 * 1024 * 1024;

    // Longest silence: from the request to the request being sent, from then to the answer's
    // head, and between two pieces of the body. Establishing the connection counts too.
    std::chrono::milliseconds idle;
    // Redirects followed before the request fails; never to a less safe scheme. Each hop is
    // one request: the server sees at most maxRedirects + 1.
    int maxRedirects = 5;
    // Largest body kept, before and after gzip or deflate decoding.
    qsizetype maxBodyBytes = kDefaultMaxBodyBytes;
    // When the whole exchange must be over, however steadily the data comes.
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
};

// GET through manager. A gzip or deflate body is decoded. Throws HttpError when there is no
// answer (connection, TLS, idle limit, a status outside 100 to 599), HttpDeadlineError,
// HttpRedirectLoopError past the redirect limit and HttpBodyError for a body that is too large
// or unreadable.
QCoro::Task<HttpResponse> httpGet(QNetworkAccessManager &manager, QNetworkRequest request, HttpLimits limits);

}  // namespace pelq
