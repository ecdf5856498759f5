#include "ui/theme/ui_assets.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QQmlEngine>
#include <QScreen>

#include <algorithm>
#include <optional>

Q_LOGGING_CATEGORY(lcAssets, "pelq.assets")

namespace pelq {
namespace {

struct LoadedFonts {
    QString text;
    QString tabular;
    QString icons;
};

QString firstExistingDir(const QStringList &roots, const QString &relative)
{
    for (const QString &root : roots) {
        const QString dir = QDir(root).filePath(relative);
        if (QFileInfo(dir).isDir())
            return dir;
    }
    return {};
}

// Adds every .otf and .ttf file of dir whose name starts with prefix (letter case ignored), in
// name order. Gives the family of the first file that loads; empty when none does. The names
// are matched here: QDir's wildcards would load and compile regular expressions at start.
QString addFonts(const QString &dir, QLatin1String prefix)
{
    QString family;
    if (dir.isEmpty())
        return family;
    const auto isFontFile = [&](const QString &name) {
        return name.startsWith(prefix, Qt::CaseInsensitive)
               && (name.endsWith(QLatin1String(".otf"), Qt::CaseInsensitive)
                   || name.endsWith(QLatin1String(".ttf"), Qt::CaseInsensitive));
    };
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        if (!isFontFile(file.fileName()))
            continue;
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (id < 0 || families.isEmpty()) {
            qCWarning(lcAssets) << "font not loaded:" << file.fileName();
            continue;
        }
        if (family.isEmpty())
            family = families.first();
    }
    return family;
}

// Application fonts belong to the process, so they are added once whatever the number of engines.
const LoadedFonts &loadFonts(const QStringList &roots)
{
    static std::optional<LoadedFonts> loaded;
    if (!loaded) {
        const QString fonts = firstExistingDir(roots, QStringLiteral("assets/fonts"));
        const QString icons = firstExistingDir(roots, QStringLiteral("assets/icons"));
        // A second copy of a family the system already has (Debian's fonts-inter) only
        // duplicates font engines; Qt 6.4 has been seen to free such a face twice at exit.
        const QString inter = QStringLiteral("Inter");
        const bool systemInter = QFontDatabase::families().contains(inter);
        loaded = LoadedFonts{
            systemInter ? inter : addFonts(fonts, QLatin1String("Inter-")),
            addFonts(fonts, QLatin1String("InterTnum-")),
            addFonts(icons, QLatin1String("MaterialIconsRound-")),
        };
        // Text that names no family (Qt's own dialogs, for one) is set in the program's font
        // too, rather than in the system's, which would be loaded for it alone.
        if (!loaded->text.isEmpty()) {
            QFont font = QGuiApplication::font();
            font.setFamily(loaded->text);
            QGuiApplication::setFont(font);
        }
    }
    return *loaded;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The image file of a flag; empty when the code is not two ASCII letters, is "xx", or has no file.
QString flagFile(const QString &flagsDir, const QString &code, bool square)
{
    if (flagsDir.isEmpty() || code.size() != 2 || !isAsciiLetter(code[0]) || !isAsciiLetter(code[1]))
        return {};
    const QString lower = code.toLower();
    if (lower == QLatin1String("xx"))
        return {};
    const QString file = QDir(flagsDir).filePath((square ? QStringLiteral("1x1/") : QStringLiteral("4x3/")) + lower
                                                 + QStringLiteral(".svg"));
    return QFileInfo::exists(file) ? file : QString();
}

}  // namespace

UiAssets::UiAssets(QStringList roots, QObject *parent) : QObject(parent)
{
    const LoadedFonts &fonts = loadFonts(roots);
    m_fontFamily = fonts.text.isEmpty() ? QGuiApplication::font().family() : fonts.text;
    m_tabularFontFamily = fonts.tabular.isEmpty() ? m_fontFamily : fonts.tabular;
    m_iconFontFamily = fonts.icons;
    m_flagsDir = firstExistingDir(roots, QStringLiteral("assets/flags"));
}

void UiAssets::registerFonts()
{
    loadFonts(StandardAppPaths::defaultAssetRoots());
}

UiAssets *UiAssets::create(QQmlEngine *engine, QJSEngine *)
{
    auto *assets = new UiAssets(StandardAppPaths::defaultAssetRoots());
    // The addresses flagSource() hands out are served from the same folder.
    engine->addImageProvider(QStringLiteral("flags"), new FlagImageProvider(assets->m_flagsDir));
    return assets;
}

double UiAssets::pointsPerPixel() const
{
    // QFont turns points into pixels with the primary screen's logical DPI.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return 72.0 / (dpi > 0 ? dpi : 96.0);
}

QString UiAssets::platformLabel()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    return QStringLiteral("Linux");
#endif
}

QIcon UiAssets::applicationIcon()
{
    const QString name = QStringLiteral("net.pelqvpn.pelq");
    const QString file =
        QDir(QCoreApplication::applicationDirPath())
            .filePath(QStringLiteral("../share/icons/hicolor/scalable/apps/") + name + QStringLiteral(".svg"));
    return QIcon::fromTheme(name, QIcon(file));
}

QUrl UiAssets::flagSource(const QString &code, bool square, double cornerFraction) const
{
    if (flagFile(m_flagsDir, code, square).isEmpty())
        return {};
    return QUrl(QStringLiteral("image://flags/%1/%2/%3")
                    .arg(square ? QStringLiteral("1x1") : QStringLiteral("4x3"), code.toLower())
                    .arg(std::clamp(cornerFraction, 0.0, 0.5)));
}

FlagImageProvider::FlagImageProvider(QString flagsDir)
    : QQuickImageProvider(QQuickImageProvider::Image),
      m_flagsDir(std::move(flagsDir))
{
}

QImage FlagImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QStringList parts = id.split(u'/');
    bool cornerRead = false;
    const double cornerFraction = parts.size() == 3 ? parts[2].toDouble(&cornerRead) : 0;
    const bool square = parts.value(0) == QLatin1String("1x1");
    if (!cornerRead || !(square || parts[0] == QLatin1String("4x3")))
        return {};
    QImageReader reader(flagFile(m_flagsDir, parts[1], square));
    const QSize natural = reader.size();
    if (natural.isEmpty())
        return {};
    const QSize target = requestedSize.width() > 0 && requestedSize.height() > 0 ? requestedSize : natural;
    // Filled and cropped in the middle, as the flag's box asks.
    const QSize scaled = natural.scaled(target, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(scaled);
    const QImage flag = reader.read();
    if (flag.isNull())
        return {};

    QImage rounded(target, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QBrush brush(flag);
    brush.setTransform(QTransform::fromTranslate(-(scaled.width() - target.width()) / 2.0,
                                                 -(scaled.height() - target.height()) / 2.0));
    painter.setBrush(brush);
    const double radius = std::clamp(cornerFraction, 0.0, 0.5) * std::min(target.width(), target.height());
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), radius, radius);
    painter.end();
    if (size)
        *size = target;
    return rounded;
}

}  // namespace pelq
