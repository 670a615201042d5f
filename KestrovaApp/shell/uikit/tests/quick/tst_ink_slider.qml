import QtQuick
import QtTest
import Kestrova.UiKit

TestCase {
    id: testCase
    name: "InkSlider"
    width: 300
    height: 100
    when: windowShown
    // Test cases are hidden by default; the views under test must be drawn.
    visible: true

    Component {
        id: sliderHost
        Rectangle {
            id: box
            property real value: 5
            property alias slider: slider
            width: 240
            height: 40
            color: Ink.bgPanel
            InkSlider {
                id: slider
                x: 20
                y: 13
                width: 200
                value: box.value
                range: [0, 10]
                onMoved: (value) => box.value = value
            }
        }
    }

    function test_knob_follows_the_value_and_drags_set_it() {
        const host = createTemporaryObject(sliderHost, testCase);
        const slider = host.slider;
        compare(slider.height, 13);
        compare(slider.fraction, 0.5);
        compare(slider.knob.x, 93.5);
        waitForRendering(host);
        grabImage(host).save(artifactsDir + "/ink-slider.png");

        mousePress(slider, 50, 6);
        compare(host.value, 2.5);
        mouseMove(slider, -30, 6, -1, Qt.LeftButton);
        compare(host.value, 0);
        compare(slider.knob.x, 0);
        mouseMove(slider, 260, 6, -1, Qt.LeftButton);
        mouseRelease(slider, 260, 6);
        compare(host.value, 10);
        compare(slider.knob.x, 187);
    }

    function test_value_outside_the_range_sits_at_the_nearer_end() {
        const host = createTemporaryObject(sliderHost, testCase, { value: 12 });
        compare(host.slider.knob.x, 187);
        host.value = -3;
        compare(host.slider.knob.x, 0);
        host.value = NaN;
        compare(host.slider.knob.x, 0);
    }
}
