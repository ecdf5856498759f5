#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace pelq {

// The routing marks a panel puts into a server's name: "обход" (bypass) servers and
// "без обхода" (without bypass, a direct route) servers.
struct BypassMeta {
    QStringList tags;
    QString loadLabel;

    static BypassMeta directRoute() { return {{QStringLiteral("direct-route")}, QStringLiteral("Standard")}; }
    static BypassMeta bypass() { return {{QStringLiteral("bypass")}, QStringLiteral("ОБХОД")}; }
    static BypassMeta none() { return {}; }

    static BypassMeta fromName(QStringView name);

    bool operator==(const BypassMeta &) const = default;
};

}  // namespace pelq
