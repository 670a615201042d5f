import QtQuick
import QtTest
import Kestrova.UiKit

TestCase {
    id: testCase
    name: "MenusAndFonts"
    width: 500
    height: 500
    when: windowShown
    // Test cases are hidden by default; the views under test must be drawn.
    visible: true

    Component {
        id: menuHost
        Rectangle {
            id: box
            property int ones: 0
            property int twos: 0
            property alias menu: menu
            width: 400
            height: 300
            color: Ink.bgMain
            PrefMenu {
                id: menu
                x: 20
                y: 20
                label: "Quality"
                items: [
                    { title: "One", action: function() { box.ones += 1; } },
                    { title: "Two", action: function() { box.twos += 1; } },
                ]
            }
        }
    }
    Component {
        id: fontHost
        Rectangle {
            id: box
            property string selected
            property alias picker: picker
            width: 400
            height: 450
            color: Ink.bgMain
            FontPicker {
                id: picker
                x: 20
                y: 20
                width: 200
                families: UiKit.sortFontFamilies(["beta", "Alpha", "alpha", "Gamma Sys", "SysMono"])
                selected: box.selected
                onSelectedEdited: (family) => box.selected = family
            }
        }
    }

    function test_menu_runs_the_chosen_action_once_and_closes() {
        const host = createTemporaryObject(menuHost, testCase);
        const menu = host.menu;
        mouseClick(menu);
        verify(menu.open);
        tryVerify(() => menu.popup.opened, 60000);
        compare(menu.rows.count, 2);
        waitForRendering(host);
        grabImage(host).save(artifactsDir + "/pref-menu-open.png");
        const two = menu.rows.itemAt(1);
        compare(two.title, "Two");
        mouseClick(two);
        compare(host.twos, 1);
        compare(host.ones, 0);
        verify(!menu.open);
        tryVerify(() => !menu.popup.visible, 60000);
    }

    function test_font_picker_shows_system_and_takes_a_row() {
        const host = createTemporaryObject(fontHost, testCase);
        const picker = host.picker;
        compare(picker.labelText.text, "System");
        mouseClick(picker);
        tryVerify(() => picker.popup.opened, 60000);
        const list = picker.list;
        compare(list.count, 6);
        verify(list.itemAtIndex(0).selected);
        verify(!list.itemAtIndex(1).selected);
        waitForRendering(host);
        grabImage(host).save(artifactsDir + "/font-picker-open.png");

        const alpha = list.itemAtIndex(1);
        compare(alpha.family, "Alpha");
        mouseClick(alpha);
        compare(host.selected, "Alpha");
        verify(!picker.open);
        tryVerify(() => !picker.popup.visible, 60000);
        compare(picker.labelText.text, "Alpha");
    }

    function test_font_picker_query_filters_and_stays() {
        const host = createTemporaryObject(fontHost, testCase);
        const picker = host.picker;
        mouseClick(picker);
        tryVerify(() => picker.popup.opened, 60000);
        mouseClick(picker.search);
        keyClick(Qt.Key_S);
        keyClick(Qt.Key_Y);
        keyClick(Qt.Key_S);
        compare(picker.query, "sys");
        compare(picker.list.count, 3);
        keyClick(Qt.Key_Escape);
        tryVerify(() => !picker.popup.visible, 60000);
        verify(!picker.open);
        mouseClick(picker);
        tryVerify(() => picker.popup.opened, 60000);
        compare(picker.query, "sys");
        compare(picker.list.count, 3);
    }
}
