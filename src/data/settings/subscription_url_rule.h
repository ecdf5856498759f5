#pragma once

#include <QString>
#include <optional>

namespace pelq {

// The rule for an acceptable subscription address, applied to already-trimmed text:
// std::nullopt when acceptable, otherwise the message to show under the field.
std::optional<QString> subscriptionUrlValidationError(const QString &trimmedText);

// The field hint naming the allowed host: "https://HOST:8888/...".
QString subscriptionUrlHint();

// The one host a subscription may come from: the build's.
QString allowedSubscriptionHost();
// Puts another host in its place for this process: tests whose panel listens on loopback.
// The program never calls it.
void setAllowedSubscriptionHost(const QString &host);

}  // namespace pelq
