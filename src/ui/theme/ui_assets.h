#pragma once

#include <QIcon>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pelq {

// The packaged typefaces, icon font and flag images (assets/fonts, assets/icons,
// assets/flags next to the program or in its share folder). Whatever
// is missing falls back: the default family for text, an empty icon family (controls then
// draw a plain box) and no flag source (controls then draw the globe).
class UiAssets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString tabularFontFamily READ tabularFontFamily CONSTANT)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)
    Q_PROPERTY(bool iconsAvailable READ iconsAvailable CONSTANT)
    // Qt 6.4 text sizes are whole pixels or points: fractional pixel sizes go through points.
    Q_PROPERTY(double pointsPerPixel READ pointsPerPixel CONSTANT)
    // The platform line under the brand.
    Q_PROPERTY(QString platformLabel READ platformLabel CONSTANT)

public:
    // Looks for the assets under roots (each holding an "assets" folder) and registers the
    // fonts it finds with the application once per process.
    explicit UiAssets(QStringList roots, QObject *parent = nullptr);

    static UiAssets *create(QQmlEngine *engine, QJSEngine *);

    // Registers the fonts of the standard asset roots now. Called before any window exists:
    // fonts added later make every text already made lay itself out again.
    static void registerFonts();

    QString fontFamily() const { return m_fontFamily; }
    QString tabularFontFamily() const { return m_tabularFontFamily; }
    QString iconFontFamily() const { return m_iconFontFamily; }
    bool iconsAvailable() const { return !m_iconFontFamily.isEmpty(); }
    double pointsPerPixel() const;
    static QString platformLabel();
    // The program's icon: from the icon theme when installed system-wide, else the scalable
    // icon beside the program's share/ folder (any prefix, the build tree too).
    static QIcon applicationIcon();

    // The flag image of an ISO 3166-1 alpha-2 code in either case: 4:3, or 1:1 when square,
    // its corners rounded by cornerFraction of its shorter side (0.5 for a circle), served
    // by FlagImageProvider. Empty for anything but two ASCII letters, for "xx" and when the
    // image is missing.
    Q_INVOKABLE QUrl flagSource(const QString &code, bool square = false, double cornerFraction = 0) const;

private:
    QString m_flagsDir;
    QString m_fontFamily;
    QString m_tabularFontFamily;
    QString m_iconFontFamily;
};

// "image://flags/<4x3|1x1>/<code>/<corner fraction>": the flag at the requested size, cropped
// to fill it and with its corners already cut. A flag is then one plain image in the scene,
// with no mask pass and no offscreen layers.
class FlagImageProvider : public QQuickImageProvider {
public:
    explicit FlagImageProvider(QString flagsDir);
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    const QString m_flagsDir;
};

}  // namespace pelq
