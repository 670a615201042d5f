import QtQuick
import QtTest
import Kestrova.UiKit

TestCase {
    id: testCase
    name: "FlowLayout"
    width: 400
    height: 300
    when: windowShown
    // Test cases are hidden by default; the views under test must be drawn.
    visible: true

    Component {
        id: three
        FlowLayout {
            spacing: 8
            lineSpacing: 6
            Rectangle { implicitWidth: 40; implicitHeight: 20; color: "#C83434" }
            Rectangle { implicitWidth: 40; implicitHeight: 30; color: "#34C834" }
            Rectangle { implicitWidth: 30; implicitHeight: 10; color: "#3434C8" }
        }
    }
    Component {
        id: overWide
        FlowLayout {
            spacing: 8
            lineSpacing: 6
            Rectangle { implicitWidth: 80; implicitHeight: 10 }
            Rectangle { implicitWidth: 20; implicitHeight: 10 }
        }
    }
    Component {
        id: empty
        FlowLayout { spacing: 8; lineSpacing: 6 }
    }

    function frames(flow) {
        let out = [];
        for (let i = 0; i < flow.children.length; ++i) {
            const c = flow.children[i];
            out.push([c.x, c.y, c.width, c.height]);
        }
        return out;
    }

    function test_places_children_like_the_helpers_data() {
        return [
            { tag: "width 100", width: 100, frames: [[0, 0, 40, 20], [48, 0, 40, 30], [0, 36, 30, 10]], size: [88, 46] },
            { tag: "exact fit at 88", width: 88, frames: [[0, 0, 40, 20], [48, 0, 40, 30], [0, 36, 30, 10]], size: [88, 46] },
            { tag: "open width", width: undefined, frames: [[0, 0, 40, 20], [48, 0, 40, 30], [96, 0, 30, 10]], size: [126, 30] },
        ];
    }

    function test_places_children_like_the_helpers(data) {
        const props = data.width === undefined ? {} : { width: data.width };
        const flow = createTemporaryObject(three, testCase, props);
        verify(flow);
        compare(frames(flow), data.frames);
        compare(flow.implicitWidth, data.size[0]);
        compare(flow.implicitHeight, data.size[1]);
    }

    function test_over_wide_child_sits_alone() {
        const flow = createTemporaryObject(overWide, testCase, { width: 50 });
        compare(frames(flow), [[0, 0, 80, 10], [0, 16, 20, 10]]);
        compare(flow.implicitWidth, 50);
        compare(flow.implicitHeight, 26);
    }

    function test_no_children_measures_nothing() {
        const flow = createTemporaryObject(empty, testCase);
        compare(flow.implicitWidth, 0);
        compare(flow.implicitHeight, 0);
    }

    function test_follows_changes_of_its_children_and_width() {
        const flow = createTemporaryObject(three, testCase, { width: 100 });
        flow.children[0].implicitWidth = 60;  // the second child no longer fits
        compare(frames(flow), [[0, 0, 60, 20], [0, 26, 40, 30], [48, 26, 30, 10]]);
        flow.width = 200;
        compare(frames(flow)[1], [68, 0, 40, 30]);
        flow.children[1].visible = false;
        compare(frames(flow)[2], [68, 0, 30, 10]);
    }

    function test_picture() {
        const flow = createTemporaryObject(three, testCase, { width: 100 });
        waitForRendering(flow);
        grabImage(flow).save(artifactsDir + "/flow-layout.png");
    }
}
