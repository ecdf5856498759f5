#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelq {

// The one router of the run and its one route table: a location among the six section paths. Navigation replaces
// the location; no history builds up between sections.
class AppRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    // The screen shown at the location; pages load when first shown, so a screen's types and
    // the modules it imports cost nothing at start-up.
    Q_PROPERTY(QUrl page READ page NOTIFY locationChanged)
    Q_PROPERTY(QStringList paths READ paths CONSTANT)
    // The side navigation's entries in order: maps with name, path, label and icon.
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)

public:
    using QObject::QObject;

    QString location() const { return m_location; }
    QUrl page() const;
    static QStringList paths();
    static QVariantList sections();

    // Ignores paths that no route matches.
    Q_INVOKABLE void go(const QString &path);
    // The section at this place of the navigation, from 0; others are ignored.
    Q_INVOKABLE void goToSection(int index);

signals:
    void locationChanged();

private:
    QString m_location = QStringLiteral("/");
};

}  // namespace pelq
