import QtQuick
import QtTest
import Pelq

Item {
    id: scene
    width: 800
    height: 600

    Component { id: latencyLabel; LatencyLabel { } }
    Component { id: serverFlag; ServerFlag { } }
    Component { id: actionButton; ActionButton { label: "Обновить"; icon: "refresh" } }
    Component { id: badge; ConnectionBadge { width: 160 } }
    Component { id: sideNav; SideNav { height: 600 } }
    Component { id: snackHost; SnackBarHost { } }
    Component {
        id: clickSpy
        SignalSpy { }
    }

    TestCase {
        name: "Theme"

        function test_withAlphaReplacesTheAlpha() {
            const c = PelqTheme.withAlpha("#80FF8000", 0.25);
            compare(c.a, 0.25);
            compare(c.r, 1.0);
            fuzzyCompare(c.g, 0x80 / 255, 0.002);
            compare(PelqTheme.withAlpha(PelqTheme.accent, 1.0), PelqTheme.accent);
        }

        function test_fractionalSizesKeepTheirSize() {
            // 13.5 px cannot be a pixelSize in Qt 6.4; it must not round to 13 or 14.
            const f = PelqTheme.fontOf(13.5, Font.DemiBold);
            fuzzyCompare(f.pointSize / UiAssets.pointsPerPixel, 13.5, 0.01);
            fuzzyCompare(PelqTheme.fontOf(30, 800).pointSize / UiAssets.pointsPerPixel, 30, 0.01);
        }

        function test_assetsLoaded() {
            compare(UiAssets.fontFamily, "Inter");
            compare(UiAssets.tabularFontFamily, "Inter Tnum");
            compare(Qt.application.font.family, "Inter");
            verify(UiAssets.iconsAvailable);
        }
    }

    TestCase {
        name: "LatencyLabel"
        when: windowShown

        function test_colours_data() {
            return [
                { tag: "79 ms", ms: 79, colour: PelqTheme.success },
                { tag: "80 ms", ms: 80, colour: PelqTheme.warning },
                { tag: "199 ms", ms: 199, colour: PelqTheme.warning },
                { tag: "200 ms", ms: 200, colour: PelqTheme.danger },
                { tag: "0 ms", ms: 0, colour: PelqTheme.success },
            ];
        }
        function test_colours(data) {
            const label = createTemporaryObject(latencyLabel, scene, { latencyMs: data.ms });
            const text = findChild(label, "latencyText");
            verify(text.visible);
            compare(text.text, data.ms + " ms");
            compare(text.color, data.colour);
            verify(!findChild(label, "latencySpinner").visible);
        }

        function test_absentShowsOnlyTheSpinner_data() {
            return [{ tag: "null", value: null }, { tag: "undefined", value: undefined }];
        }
        function test_absentShowsOnlyTheSpinner(data) {
            const label = createTemporaryObject(latencyLabel, scene, { latencyMs: data.value });
            verify(findChild(label, "latencySpinner").visible);
            verify(!findChild(label, "latencyText").visible);
            label.latencyMs = 120;
            verify(findChild(label, "latencyText").visible);
            label.latencyMs = null;
            verify(!findChild(label, "latencyText").visible);
        }
    }

    TestCase {
        name: "ServerFlag"
        when: windowShown

        function test_flagOrGlobe_data() {
            return [
                { tag: "de", code: "de", flag: true },
                { tag: "DE", code: "DE", flag: true },
                { tag: "xx", code: "xx", flag: false },
                { tag: "XX", code: "XX", flag: false },
                { tag: "three letters", code: "deu", flag: false },
                { tag: "empty", code: "", flag: false },
                { tag: "not letters", code: "../", flag: false },
                { tag: "unknown pair", code: "qq", flag: false },
            ];
        }
        function test_flagOrGlobe(data) {
            const box = createTemporaryObject(serverFlag, scene, { countryCode: data.code });
            compare(box.showsFlag, data.flag);
            compare(findChild(box, "globe").visible, !data.flag);
        }

        function test_globeColourFollowsSelection() {
            const box = createTemporaryObject(serverFlag, scene, { countryCode: "xx", selected: true });
            compare(findChild(box, "globe").color, PelqTheme.accentLight);
            box.selected = false;
            compare(findChild(box, "globe").color, PelqTheme.textMuted);
            compare(box.border.color, PelqTheme.hairline);
        }
    }

    TestCase {
        name: "ActionButton"
        when: windowShown

        function test_clicks_data() {
            return [
                { tag: "idle", busy: false, clicks: 1 },
                { tag: "busy", busy: true, clicks: 0 },
            ];
        }
        function test_clicks(data) {
            const button = createTemporaryObject(actionButton, scene, { busy: data.busy });
            const spy = createTemporaryObject(clickSpy, scene, { target: button, signalName: "clicked" });
            mouseClick(button);
            compare(spy.count, data.clicks);
            compare(findChild(button, "busySpinner").visible, data.busy);
        }

        function test_busyStillHovers() {
            const button = createTemporaryObject(actionButton, scene, { busy: true, x: 100, y: 100 });
            compare(button.color, PelqTheme.raised);
            mouseMove(button, button.width / 2, button.height / 2);
            tryCompare(button, "hovered", true);
            tryCompare(button, "color", PelqTheme.raisedHover, 1000);
            mouseMove(scene, 5, 5);
            tryCompare(button, "hovered", false);
        }

        function test_primaryColours() {
            const button = createTemporaryObject(actionButton, scene, { primary: true });
            compare(button.color, PelqTheme.withAlpha(PelqTheme.accent, 0.88));
            compare(button.border.color, PelqTheme.withAlpha(PelqTheme.accent, 0.5));
        }
    }

    TestCase {
        name: "ConnectionBadge"

        function test_mapping_data() {
            return [
                { tag: "disconnected", label: "Off", colour: "#FF9498A6" },
                { tag: "connecting", label: "Connecting", colour: "#FF6E61FF" },
                { tag: "connected", label: "Protected", colour: "#FF3DD68C" },
                { tag: "reconnecting", label: "Reconnecting", colour: "#FF6E61FF" },
                { tag: "error", label: "Error", colour: "#FFEC6A5E" },
                { tag: "proxyNotSet", label: "Proxy not set", colour: "#FFFFC107" },
                { tag: "blocked", label: "Blocked", colour: "#FFEC6A5E" },
            ];
        }
        function test_mapping(data) {
            const b = createTemporaryObject(badge, scene, { connectionState: data.tag });
            compare(b.label, data.label);
            compare(b.stateColor, Qt.color(data.colour));
            compare(b.color, PelqTheme.withAlpha(Qt.color(data.colour), 0.1));
            compare(b.border.color, PelqTheme.withAlpha(Qt.color(data.colour), 0.28));
        }
    }

    TestCase {
        name: "SideNav"
        when: windowShown

        function selected(nav) {
            const names = ["dashboard", "servers", "statistics", "subscription", "settings", "support"];
            return names.filter(n => findChild(nav, "nav:" + n).selected).join(",");
        }

        function test_selectionByExactPath_data() {
            return [
                { tag: "/", path: "/", selected: "dashboard" },
                { tag: "/servers", path: "/servers", selected: "servers" },
                { tag: "/support", path: "/support", selected: "support" },
                { tag: "/servers/", path: "/servers/", selected: "" },
                { tag: "/Servers", path: "/Servers", selected: "" },
            ];
        }
        function test_selectionByExactPath(data) {
            const nav = createTemporaryObject(sideNav, scene, { currentPath: data.path });
            compare(selected(nav), data.selected);
        }

        function test_tapNavigatesAndHoverWashes() {
            const nav = createTemporaryObject(sideNav, scene, { currentPath: "/" });
            const spy = createTemporaryObject(clickSpy, scene, { target: nav, signalName: "navigate" });
            const item = findChild(nav, "nav:statistics");
            compare(item.color, Qt.rgba(0, 0, 0, 0));
            mouseMove(item, item.width / 2, item.height / 2);
            tryCompare(item, "color", PelqTheme.hoverWash, 1000);
            compare(item.foreground, PelqTheme.text);
            mouseClick(item);
            compare(spy.count, 1);
            compare(spy.signalArguments[0][0], "/statistics");
        }

        function test_routerReplacesAndIgnoresUnknownPaths() {
            AppRouter.go("/settings");
            compare(AppRouter.location, "/settings");
            AppRouter.go("/nowhere");
            compare(AppRouter.location, "/settings");
            AppRouter.go("/");
            compare(AppRouter.location, "/");
            compare(AppRouter.sections.map(s => s.icon).join(" "),
                    "grid_view language insights workspace_premium settings chat_bubble_outline");
        }
    }

    TestCase {
        name: "SnackBarHost"
        when: windowShown

        function test_messagesQueueOneAfterAnother() {
            const host = createTemporaryObject(snackHost, scene, { duration: 200 });
            Notices.post("первое");
            Notices.post("второе");
            compare(host.current, "первое");
            compare(findChild(host, "snackBar").Accessible.name, "первое");
            tryCompare(host, "current", "второе", 1000);
            tryCompare(host, "current", "", 1000);
            tryCompare(findChild(host, "snackBar"), "visible", false, 1000);
        }

        function test_durationIsTheThemes() {
            const host = createTemporaryObject(snackHost, scene);
            compare(host.duration, PelqTheme.snackDuration);
            compare(PelqTheme.snackDuration, 4000);
        }
    }
}
