pragma Singleton
import QtQuick
import Pelq

// The one (dark) theme: palette tokens, typeface, text styles and the settings of the
// stock controls. Token names follow the palette with hyphens turned into camel case.
QtObject {
    id: root

    // Palette
    readonly property color background: "#FF0B0C0F"
    readonly property color backgroundEnd: "#FF0D0E14"
    readonly property color panel: "#FF121318"
    readonly property color raised: "#FF181A21"
    readonly property color raisedHover: "#FF20232C"
    readonly property color accent: "#FF6E61FF"
    readonly property color accentLight: "#FF8B80FF"
    readonly property color text: "#FFF3F4F7"
    readonly property color textSecondary: "#FF9498A6"
    readonly property color textMuted: "#FF636774"
    readonly property color switchThumbOff: "#FFB9BCC7"
    readonly property color success: "#FF3DD68C"
    readonly property color warning: "#FFFFC107"
    readonly property color danger: "#FFEC6A5E"
    readonly property color hairline: "#14FFFFFF"
    readonly property color divider: "#12FFFFFF"
    readonly property color hoverWash: "#0AFFFFFF"
    readonly property color scrollThumb: "#22FFFFFF"

    // Colour scheme (dark). A map: QML reads "onX" property names as signal handlers.
    readonly property var scheme: ({
        primary: accent, onPrimary: text,
        secondary: textSecondary, onSecondary: "#FF000000",
        error: danger, onError: "#FF000000",
        surface: background, onSurface: text
    })

    // Colour c with its alpha replaced (not multiplied) by a, 0.0 to 1.0.
    function withAlpha(c, a: real): color {
        const q = Qt.color(c);
        return Qt.rgba(q.r, q.g, q.b, Math.max(0, Math.min(1, a)));
    }

    // A palette colour by token name (as the C++ side names tones); text-secondary when unknown.
    function tone(token: string): color {
        const value = root[token];
        return value !== undefined && typeof value === "object" ? value : textSecondary;
    }

    // Whether an item of graphics API `api` (its GraphicsInfo.api) is drawn by graphics
    // hardware, with shaders: effects run there, and shapes need a multisampled layer for
    // smooth edges. The software renderer has no shaders and smooths shapes itself; no API
    // is known before the item is in a window.
    function drawsWithShaders(api: int): bool {
        return api !== GraphicsInfo.Software && api !== GraphicsInfo.Unknown;
    }

    // Typeface
    readonly property string fontFamily: UiAssets.fontFamily
    readonly property string tabularFontFamily: UiAssets.tabularFontFamily
    readonly property string iconFontFamily: UiAssets.iconFontFamily

    // A font at a size in logical pixels, fractional sizes included: Qt 6.4 pixel sizes are
    // whole numbers, so the size goes through points (Qt.font() would truncate those too).
    function fontOf(px, weight, letterSpacing, tabular) {
        const f = Qt.font({
            family: tabular ? tabularFontFamily : fontFamily,
            weight: weight === undefined ? Font.Normal : weight,
            letterSpacing: letterSpacing === undefined ? 0 : letterSpacing,
            // Set, so the stock style's upper-case buttons do not show through.
            capitalization: Font.MixedCase
        });
        f.pointSize = px * UiAssets.pointsPerPixel;
        return f;
    }

    // Text styles: size, weight, colour, letter spacing, line height (0 = the font's own).
    readonly property var displaySmall: ({ size: 30, weight: 800, color: text, letterSpacing: -0.8, lineHeight: 1.1 })
    readonly property var titleLarge: ({ size: 19, weight: 700, color: text, letterSpacing: -0.3, lineHeight: 0 })
    readonly property var titleMedium: ({ size: 15, weight: 600, color: text, letterSpacing: -0.1, lineHeight: 0 })
    readonly property var bodyLarge: ({ size: 14.5, weight: 400, color: text, letterSpacing: 0, lineHeight: 1.45 })
    readonly property var bodyMedium: ({ size: 13.5, weight: 400, color: textSecondary, letterSpacing: 0, lineHeight: 1.45 })
    readonly property var labelLarge: ({ size: 11.5, weight: 600, color: textSecondary, letterSpacing: 0.8, lineHeight: 0 })

    // Component settings
    readonly property int iconSize: 18
    readonly property color iconColor: textSecondary
    readonly property int dividerThickness: 1
    readonly property int inputRadius: 12
    readonly property real inputFocusedBorder: 1.4
    readonly property real inputLabelSize: 13.5
    readonly property real inputFloatingLabelSize: 13.0
    readonly property real inputHintSize: 14.0
    readonly property int menuRadius: 12
    readonly property int filledButtonRadius: 12
    readonly property int textButtonRadius: 11
    readonly property real textButtonLabelSize: 13.5
    readonly property int snackRadius: 12
    readonly property real snackTextSize: 13.5
    readonly property int snackDuration: 4000
    readonly property int scrollbarThickness: 5
    readonly property int scrollbarRadius: 8

    // Shell and shared controls
    readonly property int titleBarHeight: 36
    readonly property int sideNavWidth: 196
    readonly property int glassRadius: 18
    readonly property int navAnimationMs: 160
    readonly property int actionButtonAnimationMs: 150

    // Keyboard focus: a ring around the focused item, outside its edge.
    readonly property color focusRing: accentLight
    readonly property real focusRingWidth: 2
    readonly property real focusRingGap: 2
}
