/*
 * Finds the fonts and flag images under a list of asset roots and gives the interface family
 * names, flag addresses and a pixel-to-point factor. The constructor resolves the fonts and the
 * flag directory once, and later lookups use those results. The loaded font names are shared by
 * the whole process, so the roots given to the first instance decide them, while each instance
 * finds its own flag directory.
 */
#include "app/ui_assets.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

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

// The family of the first file that loads; empty when none does.
QString addFonts(const QString &dir, const QStringList &patterns)
{
    QString family;
    if (dir.isEmpty())
        return family;
    // Sorted by name so that the family returned does not depend on directory order. The loop goes
    // on after the first success, so that every matching file is tried.
    const QFileInfoList files = QDir(dir).entryInfoList(patterns, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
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
            systemInter ? inter : addFonts(fonts, {QStringLiteral("Inter-*.otf"), QStringLiteral("Inter-*.ttf")}),
            addFonts(fonts, {QStringLiteral("InterTnum-*.otf"), QStringLiteral("InterTnum-*.ttf")}),
            addFonts(icons, {QStringLiteral("MaterialIconsRound-*.ttf"), QStringLiteral("MaterialIconsRound-*.otf")}),
        };
    }
    return *loaded;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

}  // namespace

UiAssets::UiAssets(QStringList roots, QObject *parent) : QObject(parent)
{
    const LoadedFonts &fonts = loadFonts(roots);
    m_fontFamily = fonts.text.isEmpty() ? QGuiApplication::font().family() : fonts.text;
    // Must follow the text family, which it falls back to. The icon family has no fallback and
    // stays empty when no file loads.
    m_tabularFontFamily = fonts.tabular.isEmpty() ? m_fontFamily : fonts.tabular;
    m_iconFontFamily = fonts.icons;
    m_flagsDir = firstExistingDir(roots, QStringLiteral("assets/flags"));
}

UiAssets *UiAssets::create(QQmlEngine *, QJSEngine *)
{
    return new UiAssets(StandardAppPaths::defaultAssetRoots());
}

double UiAssets::pointsPerPixel() const
{
    // QFont turns points into pixels with the primary screen's logical DPI.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    // A point is 1/72 inch: at 96 DPI the result is 0.75, so 16 pixels are 12 points. A DPI of
    // zero or less is replaced by 96, which also avoids a division by zero.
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
    const QString file = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("../share/icons/hicolor/scalable/apps/") + name + QStringLiteral(".svg"));
    // The icon theme's own entry wins; the file, found relative to the program's directory, serves
    // when the theme has none of that name.
    return QIcon::fromTheme(name, QIcon(file));
}

QUrl UiAssets::flagSource(const QString &code, bool square) const
{
    // Two ASCII letters are required because the code becomes part of a path: ".." or "d/" is
    // refused. "DE" leads to 4x3/de.svg, or to 1x1/de.svg when square.
    if (m_flagsDir.isEmpty() || code.size() != 2 || !isAsciiLetter(code[0]) || !isAsciiLetter(code[1]))
        return {};
    const QString lower = code.toLower();
    if (lower == QLatin1String("xx"))
        return {};
    const QString file = QDir(m_flagsDir).filePath((square ? QStringLiteral("1x1/") : QStringLiteral("4x3/")) + lower
                                                   + QStringLiteral(".svg"));
    // An address is given only for a file that exists, so the caller can test for an empty one.
    return QFileInfo::exists(file) ? QUrl::fromLocalFile(file) : QUrl();
}

}  // namespace pelq
