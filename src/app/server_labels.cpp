/*
 * Sorts a latency by fixed thresholds and a load label by its wording into palette tokens.
 */
#include "app/server_labels.h"

namespace pelq::ServerLabels {
namespace {

constexpr int kFastBelowMs = 80;
constexpr int kSlowFromMs = 200;

}  // namespace

QString latencyTone(std::optional<int> latencyMs)
{
    // Must come first: a latency of -1 is below 80 and would otherwise count as fast.
    if (!latencyMs || *latencyMs < 0)
        return QStringLiteral("textMuted");
    if (*latencyMs < kFastBelowMs)
        return QStringLiteral("success");
    if (*latencyMs < kSlowFromMs)
        return QStringLiteral("warning");
    return QStringLiteral("danger");
}

QString loadTone(const VpnServer &server)
{
    if (server.isBypass())
        return QStringLiteral("accent");
    // Case is ignored and a part of the label is enough, so "Low load" gives "success"; a label
    // with both words counts as low.
    const QString load = server.loadLabel.toLower();
    if (load.contains(QStringLiteral("low")))
        return QStringLiteral("success");
    if (load.contains(QStringLiteral("high")))
        return QStringLiteral("danger");
    return QStringLiteral("textSecondary");
}

}  // namespace pelq::ServerLabels
