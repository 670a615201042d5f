import QtQuick
import QtTest
import Kestrova.UiKit

TestCase {
    id: testCase
    name: "HSBPicker"
    width: 500
    height: 500
    when: windowShown
    // Test cases are hidden by default; the views under test must be drawn.
    visible: true

    Component {
        id: pickerHost
        Rectangle {
            id: box
            property string hex: "#FF8800"
            property bool withOpacity: false
            property alias picker: picker
            width: 264
            height: 280
            color: Ink.bgPanel
            HSBPicker {
                id: picker
                x: 12
                y: 12
                width: 240
                hex: box.hex
                supportsOpacity: box.withOpacity
                onHexEdited: (text) => box.hex = text
            }
        }
    }
    Component {
        id: wellHost
        Item {
            id: box
            property string hex: "not a colour"
            property alias well: well
            width: 400
            height: 400
            ColorWell {
                id: well
                x: 20
                y: 20
                hex: box.hex
                onHexEdited: (text) => box.hex = text
            }
        }
    }

    function drag(item, from, to) {
        mousePress(item, from[0], from[1]);
        mouseMove(item, to[0], to[1], -1, Qt.LeftButton);
        mouseRelease(item, to[0], to[1]);
    }

    function test_reads_the_bound_text_when_shown() {
        const host = createTemporaryObject(pickerHost, testCase);
        const p = host.picker;
        verify(p.loaded);
        fuzzyCompare(p.h, 32 / 360, 1e-9);
        compare(p.s, 1);
        compare(p.b, 1);
        compare(p.a, 1);
        waitForRendering(host);
        grabImage(host).save(artifactsDir + "/hsb-picker.png");
    }

    function test_square_drag_pins_to_the_edges() {
        const host = createTemporaryObject(pickerHost, testCase, { hex: "#FF0000" });
        const sq = host.picker.square;
        compare(host.picker.h, 0);
        drag(sq, [10, 10], [-10, 200]);
        compare(host.hex, "#000000");
        drag(sq, [sq.width - 2, 2], [sq.width, 0]);
        compare(host.hex, "#FF0000");
        compare(host.picker.s, 1);
        compare(host.picker.b, 1);
    }

    function test_hue_drag_at_a_third_is_green() {
        const host = createTemporaryObject(pickerHost, testCase, { hex: "#FF0000" });
        const track = host.picker.hueTrack;
        mouseClick(track, track.width / 3, track.height / 2);
        compare(host.hex, "#00FF00");
    }

    function test_opacity_is_written_only_when_supported() {
        const host = createTemporaryObject(pickerHost, testCase, { hex: "#FF880080" });
        verify(!host.picker.opacityTrack.visible);
        mouseClick(host.picker.square, 5, 5);
        compare(host.hex.length, 7);

        const withOpacity = createTemporaryObject(pickerHost, testCase, { hex: "#FF880080", withOpacity: true });
        const track = withOpacity.picker.opacityTrack;
        verify(track.visible);
        mouseClick(track, track.width / 2, track.height / 2);
        compare(withOpacity.hex.length, 9);
        compare(withOpacity.hex.substring(7), "80");
        compare(withOpacity.hex.substring(0, 7), "#FF8800");
    }

    function test_return_with_invalid_text_changes_nothing() {
        const host = createTemporaryObject(pickerHost, testCase);
        const p = host.picker;
        const before = [p.h, p.s, p.b, p.a];
        mouseClick(p.field, 5, p.field.height / 2);
        p.field.selectAll();
        keyClick(Qt.Key_Z);
        keyClick(Qt.Key_Z);
        compare(host.hex, "zz");
        keyClick(Qt.Key_Return);
        compare([p.h, p.s, p.b, p.a], before);
        compare(p.field.text, "zz");
        compare(host.hex, "zz");

        // Valid text moves the knobs on Return.
        p.field.selectAll();
        keyClick(Qt.Key_0);
        keyClick(Qt.Key_0);
        keyClick(Qt.Key_F);
        keyClick(Qt.Key_F);
        keyClick(Qt.Key_0);
        keyClick(Qt.Key_0);
        compare(host.hex, "00ff00");
        fuzzyCompare(p.h, 32 / 360, 1e-9);  // typing alone moves nothing
        keyClick(Qt.Key_Return);
        fuzzyCompare(p.h, 1 / 3, 1e-12);
    }

    function test_well_of_invalid_text_is_black_and_opens_a_popover() {
        const host = createTemporaryObject(wellHost, testCase);
        const well = host.well;
        waitForRendering(well);
        const image = grabImage(well);
        compare(image.pixel(well.width / 2, well.height / 2), Qt.color("#000000"));

        mouseClick(well);
        verify(well.open);
        tryVerify(() => well.popup.opened, 60000);
        compare(well.popup.width, 248);
        verify(well.picker);
        waitForRendering(host);
        grabImage(host).save(artifactsDir + "/color-well-open.png");

        mouseClick(host, 380, 380);
        tryVerify(() => !well.popup.visible, 60000);
        verify(!well.open);
    }
}
