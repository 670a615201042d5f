import QtQuick
import QtTest
import Kestrova.UiKit

TestCase {
    id: testCase
    name: "MarksAndIcons"
    width: 900
    height: 600
    when: windowShown
    // Test cases are hidden by default; the views under test must be drawn.
    visible: true

    Component {
        id: logoHost
        Rectangle {
            width: 60
            height: 60
            color: Ink.bgMain
            LogoMark { x: 10; y: 10; size: 40 }
        }
    }
    Component {
        id: iconHost
        Rectangle {
            property alias icon: icon
            width: 40
            height: 40
            color: Ink.bgMain
            Icon { id: icon; x: 10; y: 10; size: 20; name: "checkmark"; color: Ink.textSecondary }
        }
    }
    Component {
        id: gallery
        Rectangle {
            width: 860
            height: 560
            color: Ink.bgMain
            property string hex: "#3A7BD5"
            property bool on: true
            property real level: 3

            FlowLayout {
                x: 20
                y: 20
                width: 820
                spacing: 16
                lineSpacing: 18

                LogoMark { size: 40 }
                Btn { title: "New Project"; icon: "plus"; kind: BtnKind.Primary }
                Btn { title: "Open Project"; icon: "folder"; kind: BtnKind.Secondary }
                Btn { title: "Join Session"; icon: "person.2" }
                Btn { title: "Delete"; kind: BtnKind.Danger }
                Field { placeholder: "Project name"; width: 200 }
                NeutralToggle { on: true }
                NeutralToggle { on: false }
                InkSlider { width: 180; value: 3; range: [0, 10] }
                ColorWell { hex: "#3A7BD5" }
                ColorWell { hex: "bad" }
                PrefMenu { label: "High"; items: [] }
                FontPicker { width: 180; selected: "" }
                Frosted { implicitWidth: 120; implicitHeight: 40; radius: 8 }
                Row {
                    spacing: 10
                    Repeater {
                        model: ["chevron.up.chevron.down", "magnifyingglass", "checkmark", "person.2", "folder", "plus",
                            "folder.badge.plus", "film.stack", "film", "ellipsis", "arrow.down.circle.fill", "house"]
                        Icon { required property string modelData; name: modelData; size: 18; color: Ink.textPrimary }
                    }
                }
                HSBPicker { width: 224; hex: "#FF8800"; supportsOpacity: true }
            }
        }
    }

    Component {
        id: frostedOverText
        Rectangle {
            width: 80
            height: 40
            color: "white"
            Text { anchors.centerIn: parent; text: "behind"; color: "black"; font.pixelSize: 20 }
            Frosted { anchors.fill: parent }
        }
    }

    // With no blur behind it, a see-through panel would show the text under a dialog.
    function test_frosted_panel_hides_what_is_behind() {
        const host = createTemporaryObject(frostedOverText, testCase);
        waitForRendering(host);
        const image = grabImage(host);
        for (let y = 0; y < 40; y += 3)
            for (let x = 0; x < 80; x += 3)
                verify(Qt.colorEqual(image.pixel(x, y), Ink.bgPanel), "at " + x + "," + y + ": " + image.pixel(x, y));
    }

    function test_logo_without_icon_file_is_a_translucent_tile() {
        const host = createTemporaryObject(logoHost, testCase);
        waitForRendering(host);
        const centre = grabImage(host).pixel(30, 30);
        verify(Math.abs(centre.r * 255 - 0x3F) <= 1 && Math.abs(centre.g * 255 - 0x3F) <= 1
               && Math.abs(centre.b * 255 - 0x3F) <= 1, "centre " + centre);
    }

    function test_icon_is_tinted_exactly() {
        const host = createTemporaryObject(iconHost, testCase);
        waitForRendering(host);
        const image = grabImage(host);
        let exact = 0;
        for (let y = 10; y < 30; ++y)
            for (let x = 10; x < 30; ++x)
                if (Qt.colorEqual(image.pixel(x, y), "#A5A5A5"))
                    ++exact;
        verify(exact > 5, "pixels of exactly the tint: " + exact);
        verify(Qt.colorEqual(image.pixel(10, 10), Ink.bgMain), "corner shows the background");
        verify(Qt.colorEqual(image.pixel(29, 29), Ink.bgMain), "corner shows the background");
    }

    function test_unknown_icon_draws_nothing() {
        const host = createTemporaryObject(iconHost, testCase);
        host.icon.name = "not.a.symbol";
        waitForRendering(host);
        const image = grabImage(host);
        for (let y = 10; y < 30; ++y)
            for (let x = 10; x < 30; ++x)
                verify(Qt.colorEqual(image.pixel(x, y), Ink.bgMain));
    }

    function test_gallery_picture() {
        const g = createTemporaryObject(gallery, testCase);
        waitForRendering(g);
        grabImage(g).save(artifactsDir + "/gallery.png");
    }

    function test_tokens_from_qml() {
        compare(Ink.bgMain.toString(), "#202020");
        compare(Ink.textSecondary.toString(), "#a5a5a5");
        compare(Ink.danger.toString(), "#c83434");
        compare(Ink.dangerHover.toString(), "#dc4040");
        compare(Ink.playhead.r, 1);
        fuzzyCompare(Ink.playhead.a, 0.9, 1e-4);
    }
}
