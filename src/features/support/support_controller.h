#pragma once

#include "features/support/support_report.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace pelq {

class AppProviders;
class LinkOpener;

// The support screen: the three contacts (build-time constants), opening their links, and
// the support report copied or saved.
class SupportController : public QObject {
    Q_OBJECT
    // Maps with title, handle, description, icon and link, in the screen's order.
    Q_PROPERTY(QVariantList contacts READ contacts CONSTANT)

public:
    static inline const QString kCopiedNotice = QStringLiteral("Отчёт скопирован в буфер обмена");
    static inline const QString kSavedPrefix = QStringLiteral("Отчёт сохранён: ");
    static inline const QString kSaveFailedPrefix = QStringLiteral("Не удалось сохранить отчёт: ");

    SupportController(AppProviders &providers, std::shared_ptr<LinkOpener> opener, QObject *parent = nullptr);

    QVariantList contacts() const;
    // A tap on contact tile index: its link to the default handler; failures are silent.
    Q_INVOKABLE void openContact(int index);

    // The report from the current cells and the core's last lines, already masked.
    QString reportText() const;
    Q_INVOKABLE void copyReport();
    // Where the save dialog starts: the user's documents folder (else home), a name with the time.
    Q_INVOKABLE QUrl reportFolder() const;
    Q_INVOKABLE QUrl suggestedReportFile() const;
    // Writes the report where the user chose; a snack bar names the file or the failure.
    Q_INVOKABLE void saveReportAs(const QUrl &file);

signals:
    void noticeRequested(const QString &text);

private:
    AppProviders &m_providers;
    std::shared_ptr<LinkOpener> m_opener;
    // The dashboard clears the error cell once it has shown the text; the report still
    // needs the failure, until a connection succeeds.
    std::optional<QString> m_lastError;
};

}  // namespace pelq
