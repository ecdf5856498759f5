#pragma once

#include "core/utils/app_error.h"

#include <QByteArray>
#include <QCoroTask>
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

// Any answer with a status from 100 to 599, 4xx and 5xx included.
struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> rawHeaders;

    // The value of the header named name (any case), or nothing.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct HttpLimits {
    // Longest silence: from the request to the request being sent, from then to the answer's
    // head, and between two pieces of the body. Establishing the connection counts too.
    std::chrono::milliseconds idle;
    // Redirects followed before the request fails; never to a less safe scheme.
    int maxRedirects = 5;
};

// GET through manager. Throws HttpError when there is no answer (connection, TLS, time
// limit, too many redirects, a status outside 100 to 599).
QCoro::Task<HttpResponse> httpGet(QNetworkAccessManager &manager, QNetworkRequest request, HttpLimits limits);

}  // namespace pelq
