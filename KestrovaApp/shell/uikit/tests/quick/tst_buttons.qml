import QtQuick
import QtTest
import Kestrova.UiKit

TestCase {
    id: testCase
    name: "ButtonsAndSwitches"
    width: 400
    height: 300
    when: windowShown
    // Test cases are hidden by default; the views under test must be drawn.
    visible: true

    Component {
        id: btnHost
        Rectangle {
            property alias btn: btn
            width: 200
            height: 80
            color: Ink.bgMain
            Btn { id: btn; x: 20; y: 20 }
        }
    }
    Component {
        id: toggleHost
        Rectangle {
            id: box
            property bool on: false
            property alias toggle: toggle
            width: 80
            height: 40
            color: Ink.bgMain
            NeutralToggle {
                id: toggle
                x: 10
                y: 10
                on: box.on
                onToggled: (value) => box.on = value
            }
        }
    }
    Component {
        id: fieldHost
        Rectangle {
            id: box
            property string text
            property alias field: field
            width: 260
            height: 60
            color: Ink.bgMain
            Field {
                id: field
                x: 10
                y: 10
                placeholder: "Project name"
                text: box.text
                onTextEdited: (value) => box.text = value
            }
        }
    }
    SignalSpy { id: actionSpy; signalName: "action" }
    SignalSpy { id: submitSpy; signalName: "submit" }

    function sameColor(actual, expected, message) {
        verify(Qt.colorEqual(actual, expected), message + ": " + actual + " is not " + expected);
    }

    function fillOf(host) {
        const image = grabImage(host);
        const b = host.btn;
        return image.pixel(b.x + 5, b.y + b.height / 2);  // inside the left inset
    }

    // The darkest and the lightest pixel of the title area.
    function titleExtremes(host) {
        const image = grabImage(host);
        const label = host.btn.label;
        const origin = label.mapToItem(host, 0, 0);
        let darkest = 256, lightest = -1, dark, light;
        for (let y = Math.ceil(origin.y); y < origin.y + label.height; ++y) {
            for (let x = Math.ceil(origin.x); x < origin.x + label.width; ++x) {
                const p = image.pixel(x, y);
                const level = p.r * 255;
                if (level < darkest) { darkest = level; dark = p; }
                if (level > lightest) { lightest = level; light = p; }
            }
        }
        return { dark: dark, light: light };
    }

    function test_fill_follows_kind_and_hover_data() {
        return [
            { tag: "primary", kind: BtnKind.Primary, plain: "#FFFFFF", hovered: "#E4E4E4" },
            { tag: "secondary", kind: BtnKind.Secondary, plain: "#383838", hovered: "#484848" },
            { tag: "danger", kind: BtnKind.Danger, plain: "#C83434", hovered: "#DC4040" },
        ];
    }

    function test_fill_follows_kind_and_hover(data) {
        const host = createTemporaryObject(btnHost, testCase, {});
        host.btn.title = "Import";
        host.btn.kind = data.kind;
        waitForRendering(host);
        sameColor(fillOf(host), data.plain, "resting");
        mouseMove(host.btn, host.btn.width / 2, host.btn.height / 2);
        verify(host.btn.hover);
        waitForRendering(host);
        sameColor(fillOf(host), data.hovered, "hovered");
        mouseMove(host, host.width - 2, host.height - 2);
        verify(!host.btn.hover);
        waitForRendering(host);
        sameColor(fillOf(host), data.plain, "left");
        grabImage(host).save(artifactsDir + "/btn-" + data.tag + ".png");
    }

    function test_title_colours() {
        const host = createTemporaryObject(btnHost, testCase);
        host.btn.title = "Import Media";
        host.btn.kind = BtnKind.Primary;
        waitForRendering(host);
        sameColor(titleExtremes(host).dark, "#1C1C1C", "primary title");

        host.btn.kind = BtnKind.Danger;
        host.btn.title = "Delete Forever";
        waitForRendering(host);
        sameColor(titleExtremes(host).light, "#E8E8E8", "danger title");
    }

    function test_insets_without_icon_and_one_action_per_click() {
        const host = createTemporaryObject(btnHost, testCase);
        const btn = host.btn;
        btn.title = "Open";
        compare(btn.width, btn.label.implicitWidth + 30);
        compare(btn.height, btn.label.implicitHeight + 18);
        const titleOnly = btn.label.implicitWidth;
        btn.icon = "folder";
        tryVerify(() => btn.label.implicitWidth >= titleOnly + 12 + 6, 60000);
        compare(btn.width, btn.label.implicitWidth + 30);

        actionSpy.target = btn;
        actionSpy.clear();
        mouseClick(btn);
        compare(actionSpy.count, 1);
    }

    function toggleProbe(host) {
        const image = grabImage(host);
        const t = host.toggle;
        const cy = t.y + t.height / 2;
        const cx = t.x + t.width / 2;
        return {
            left: image.pixel(t.x + 4, cy),
            right: image.pixel(t.x + t.width - 4, cy),
            knobOn: image.pixel(cx + 9, cy),
            knobOff: image.pixel(cx - 9, cy),
        };
    }

    function test_toggle_slides_between_looks() {
        const host = createTemporaryObject(toggleHost, testCase);
        waitForRendering(host);
        let p = toggleProbe(host);
        sameColor(p.right, "#3A3A3A", "off track");
        sameColor(p.knobOff, "#696969", "off knob");

        mouseClick(host.toggle);
        verify(host.on);
        wait(300);
        waitForRendering(host);
        p = toggleProbe(host);
        sameColor(p.left, "#A5A5A5", "on track");
        sameColor(p.knobOn, "#FFFFFF", "on knob");
        grabImage(host).save(artifactsDir + "/toggle-on.png");

        mouseClick(host.toggle);
        mouseClick(host.toggle, undefined, undefined, Qt.LeftButton, Qt.NoModifier, 30);
        verify(host.on);
        wait(300);
        waitForRendering(host);
        p = toggleProbe(host);
        sameColor(p.left, "#A5A5A5", "track after two quick clicks");
        sameColor(p.knobOn, "#FFFFFF", "knob after two quick clicks");
    }

    function test_field_submits_and_passes_text_through() {
        const host = createTemporaryObject(fieldHost, testCase);
        const field = host.field;
        submitSpy.target = field;
        submitSpy.clear();
        mouseClick(field);
        keyClick(Qt.Key_Return);
        compare(submitSpy.count, 1);
        keyClick(Qt.Key_Space);
        keyClick(Qt.Key_A);
        keyClick(Qt.Key_Space);
        compare(host.text, " a ");
        compare(field.input.text, " a ");
        waitForRendering(host);
        grabImage(host).save(artifactsDir + "/field.png");
    }
}
