/*
 * Turns the answer of a panel that served no usable server into a message for the user and a flag
 * telling whether a retry with another client identity is pointless. The evidence is tried in a
 * fixed order, and the first match wins: response headers, then known phrases in the stub servers'
 * names, then the subscription's expiry.
 */
#include "data/subscription/panel_refusal.h"

#include <array>

namespace pelq {
namespace {

const QString kDeviceLimit = QStringLiteral("Достигнут лимит устройств для этой подписки. "
                                            "Отключите одно из устройств в личном кабинете.");
const QString kAppNotSupported = QStringLiteral("Панель не поддерживает это приложение.");
const QString kExpired = QStringLiteral("Срок действия подписки истёк. Продлите подписку.");
const QString kTrafficExhausted = QStringLiteral("Трафик подписки исчерпан.");
const QString kDisabled = QStringLiteral("Подписка отключена.");

bool headerSet(const HeaderMap &headers, const QString &name)
{
    const auto value = headers.constFind(name);
    if (value == headers.constEnd())
        return false;
    const QString lower = value->trimmed().toLower();
    // A header that is present but blank, "0" or "false" in any letter case counts as not set;
    // "true" or "5" counts as set.
    return !lower.isEmpty() && lower != u"false" && lower != u"0";
}

struct StubMark {
    const char16_t *text;  // lower case
    // A reference, so the text must outlive the table; the namespace constants above do.
    const QString &message;
    bool final;
};

// The names panels give their stub servers, in English and Russian. The more specific marks
// come first: "not supported" alone would also match a device-limit stub's wording.
const std::array<StubMark, 13> &stubMarks()
{
    static const std::array<StubMark, 13> marks = {{
        {u"limit of devices", kDeviceLimit, true},
        {u"devices limit", kDeviceLimit, true},
        {u"device limit", kDeviceLimit, true},
        {u"лимит устройств", kDeviceLimit, true},
        {u"expired", kExpired, true},
        {u"истек", kExpired, true},
        {u"истёк", kExpired, true},
        {u"traffic limit", kTrafficExhausted, true},
        {u"трафик исчерпан", kTrafficExhausted, true},
        {u"subscription disabled", kDisabled, true},
        {u"подписка отключена", kDisabled, true},
        {u"not supported", kAppNotSupported, false},
        {u"не поддерживается", kAppNotSupported, false},
    }};
    return marks;
}

}  // namespace

std::optional<PanelRefusal> PanelRefusal::find(const HeaderMap &headers, const VpnServerList &unfiltered,
                                               const std::optional<SubscriptionInfo> &info, const QDateTime &now)
{
    if (headerSet(headers, QStringLiteral("x-hwid-max-devices-reached"))
        || headerSet(headers, QStringLiteral("x-hwid-limit")))
        return PanelRefusal{kDeviceLimit, true};
    if (headerSet(headers, QStringLiteral("x-hwid-not-supported")))
        return PanelRefusal{kAppNotSupported, true};
    // Marks form the outer loop, so table order outranks server order: with servers "App not
    // supported" and "Device limit reached", the second one decides.
    for (const StubMark &mark : stubMarks()) {
        const QString text = QString::fromUtf16(mark.text);
        for (const VpnServer &server : unfiltered) {
            // The name readers split "Name | City" and "Name - City"; the stub's words may be in either.
            const QString words = (server.name + u' ' + server.city.value_or(QString())).toLower();
            // Case is folded only on this side, which is why marks must be lower case.
            if (words.contains(text))
                return PanelRefusal{mark.message, mark.final};
        }
    }
    // An expiry equal to now already counts as expired; an unknown expiry proves nothing.
    if (info && info->expiresAt && *info->expiresAt <= now)
        return PanelRefusal{kExpired, true};
    return std::nullopt;
}

}  // namespace pelq
