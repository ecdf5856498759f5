#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pelq {

// The plain-text report a user attaches to a support request. Everything that could identify
// the user or their servers is masked with "***" before it is written.
struct SupportReportInput {
    QString version;
    QString operatingSystem;
    QString connectionState;
    std::optional<QString> lastError;
    std::optional<QString> serverProtocol;
    std::optional<QString> serverCountry;
    QStringList coreLines;
    // Literal values that must never appear (the subscription address, server hosts and
    // addresses, the device id), masked before the patterns run.
    QStringList secrets;
    // The user's home folder, shown as "~": its path carries the user's name (the core logs
    // where it reads its configuration).
    QString homeFolder;
};

namespace SupportReport {

inline const QString kMask = QStringLiteral("***");

// One line or text with the home folder as "~" and share links, subscription paths, ids, keys
// and addresses masked.
QString redact(const QString &text, const QStringList &secrets = {}, const QString &homeFolder = {});
QString build(const SupportReportInput &input);

}  // namespace SupportReport
}  // namespace pelq
