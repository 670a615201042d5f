import QtQuick
import QtTest
import Kestrova.UiKit
import Kestrova.Demos
import Kestrova.Demos.Testing

TestCase {
    id: testCase
    name: "WebDemoSheet"
    width: 1000
    height: 700
    when: windowShown
    // Test cases are hidden by default; the sheet under test must be drawn.
    visible: true

    Component { id: fakeMaker; FakeWebDemoController {} }
    Component { id: realMaker; RealWebDemoController {} }
    Component {
        id: sheetMaker
        WebDemoSheet { width: 1000; height: 700 }
    }
    Component {
        id: closeSpyMaker
        SignalSpy { signalName: "close" }
    }

    // The scene graph frees the textures of destroyed tiles on its next frame: draw
    // one after the last case, or they outlive the window and read as leaks.
    function cleanupTestCase() {
        wait(50)
    }

    function makeSheet(controller, width) {
        var sheet = createTemporaryObject(sheetMaker, testCase, { controller: controller })
        if (width !== undefined) sheet.width = width
        return sheet
    }
    function fake(state) {
        var f = createTemporaryObject(fakeMaker, testCase)
        for (var key in state) f[key] = state[key]
        return f
    }
    function item(root, name) {
        var found = findChild(root, name)
        verify(found !== null, "no " + name)
        return found
    }
    function shown(root, name) {
        var found = findChild(root, name)
        return found !== null && found.visible
    }
    function tile(sheet, index) {
        var grid = item(sheet, "webDemoGrid")
        tryVerify(function() { return grid.itemAtIndex(index) !== null }, 60000)
        return grid.itemAtIndex(index)
    }
    function save(sheet, name) {
        wait(50)
        grabImage(sheet).save(artifactsDir + "/" + name)
    }
    function sixScreens(controller) {
        SheetFixtures.fill(controller, ["Plans that keep themselves", "Pricing", "", "Teams", "Security", "Start free"], 5)
    }

    function test_phases_data() {
        return [
            { tag: "fresh", state: {}, screens: 0, phase: "address", error: false },
            { tag: "capturing at 0", state: { isCapturing: true, progress: 0, status: "Loading the site…" }, screens: 0,
              phase: "capture", bar: 0.05, label: "Loading the site…" },
            { tag: "capturing at 0.4", state: { isCapturing: true, progress: 0.4, status: "Captured 3 of 8 screens…" },
              screens: 0, phase: "capture", bar: 0.4, label: "Captured 3 of 8 screens…" },
            { tag: "recapturing over screens", state: { isCapturing: true, progress: 0.1, status: "Loading the site…" },
              screens: 3, phase: "capture", bar: 0.1, label: "Loading the site…" },
            { tag: "failed", state: { hasError: true, error: "Couldn't load that site. Check the URL (and that it's publicly reachable)." },
              screens: 0, phase: "address", error: true },
            { tag: "captured", state: {}, screens: 3, phase: "picking" },
        ]
    }
    function test_phases(data) {
        var f = fake(data.state)
        if (data.screens > 0) SheetFixtures.fill(f, ["One", "Two", "Three"], 3)
        var sheet = makeSheet(f)
        compare(sheet.phase, data.phase)
        compare(shown(sheet, "webDemoAddress"), data.phase === "address")
        compare(shown(sheet, "webDemoCaptureBar"), data.phase === "capture")
        compare(shown(sheet, "webDemoGrid"), data.phase === "picking")
        if (data.phase === "address") {
            compare(item(sheet, "webDemoAddress").text, "")
            compare(shown(sheet, "webDemoAddressError"), data.error)
            if (data.error) {
                compare(item(sheet, "webDemoAddressError").text, data.state.error)
                compare(item(sheet, "webDemoAddressError").color, Ink.danger)
                save(sheet, "webdemo-address.png")
            }
        }
        if (data.phase === "capture") {
            fuzzyCompare(item(sheet, "webDemoCaptureBar").value, data.bar, 1e-9)
            compare(item(sheet, "webDemoCaptureLabel").text, data.label)
            if (data.tag === "capturing at 0.4") save(sheet, "webdemo-capture.png")
        }
        compare(f.calls, [])
    }

    function test_return_and_the_button_both_capture() {
        var f = fake({})
        var sheet = makeSheet(f)
        var field = item(sheet, "webDemoAddress")
        mouseClick(field)
        field.forceActiveFocus()
        keyClick(Qt.Key_O)
        compare(f.urlText, "o")
        keyClick(Qt.Key_Return)
        compare(f.calls, ["capture()"])
        mouseClick(item(sheet, "webDemoCapture"))
        compare(f.calls, ["capture()", "capture()"])
    }

    function test_close_only_closes() {
        var f = fake({ isCapturing: true, progress: 0.3, status: "Capturing screens…" })
        var sheet = makeSheet(f)
        var spy = createTemporaryObject(closeSpyMaker, testCase, { target: sheet })
        mouseClick(item(sheet, "webDemoClose"))
        compare(spy.count, 1)
        compare(f.calls, [])
        verify(f.isCapturing)
        compare(sheet.phase, "capture")
    }

    function test_recapture_returns_to_the_address_keeping_it() {
        var real = createTemporaryObject(realMaker, testCase)
        real.urlText = "orbitapp.example"
        SheetFixtures.fill(real, ["One", "Two", "Three"], 3)
        var sheet = makeSheet(real)
        compare(sheet.phase, "picking")
        mouseClick(item(sheet, "webDemoRecapture"))
        compare(sheet.phase, "address")
        compare(item(sheet, "webDemoAddress").text, "orbitapp.example")
        verify(!shown(sheet, "webDemoAddressError"))
    }

    function test_picking_counts_and_toggles() {
        var f = fake({})
        sixScreens(f)
        var sheet = makeSheet(f)
        compare(item(sheet, "webDemoCount").text, "5 of 6 selected")
        mouseClick(item(tile(sheet, 0), "webDemoTilePicture"))
        compare(f.calls, ["toggle(" + SheetFixtures.idAt(f, 0) + ")"])
        // A caption does not react.
        mouseClick(item(tile(sheet, 1), "webDemoTileCaption"))
        compare(f.calls.length, 1)
        // An empty caption has no line.
        verify(!item(tile(sheet, 2), "webDemoTileCaption").visible)
        verify(item(tile(sheet, 1), "webDemoTileCaption").visible)
        save(sheet, "webdemo-picking.png")
    }

    function test_picking_against_the_real_controller() {
        var real = createTemporaryObject(realMaker, testCase)
        sixScreens(real)
        var sheet = makeSheet(real)
        var first = tile(sheet, 0)
        compare(item(first, "webDemoTileMark").name, "checkmark.circle.fill")
        compare(item(first, "webDemoTileOutline").border.width, 2)
        mouseClick(item(first, "webDemoTilePicture"))
        compare(item(sheet, "webDemoCount").text, "4 of 6 selected")
        compare(item(first, "webDemoTileMark").name, "circle")
        compare(item(first, "webDemoTileOutline").border.width, 1)
    }

    function test_create_needs_a_chosen_screen() {
        var real = createTemporaryObject(realMaker, testCase)
        SheetFixtures.fill(real, ["One", "Two"], 1)
        var sheet = makeSheet(real)
        var create = item(sheet, "webDemoCreate")
        verify(create.enabled)
        mouseClick(item(tile(sheet, 0), "webDemoTilePicture"))
        compare(item(sheet, "webDemoCount").text, "0 of 2 selected")
        verify(!create.enabled)
        mouseClick(item(tile(sheet, 1), "webDemoTilePicture"))
        verify(create.enabled)
    }

    function test_rendering_shows_progress_and_keeps_recapture() {
        var f = fake({ isRendering: true, progress: 0.3, status: "Rendering screen 2 of 5…" })
        sixScreens(f)
        var sheet = makeSheet(f)
        verify(shown(sheet, "webDemoRenderProgress"))
        fuzzyCompare(item(sheet, "webDemoRenderBar").value, 0.3, 1e-9)
        compare(item(sheet, "webDemoRenderStatus").text, "Rendering screen 2 of 5…")
        var create = item(sheet, "webDemoCreate")
        compare(create.title, "Rendering…")
        verify(!create.enabled)
        mouseClick(create)
        compare(f.calls, [])
        save(sheet, "webdemo-rendering.png")
        mouseClick(item(sheet, "webDemoRecapture"))
        compare(f.calls, ["reset()"])
    }

    function test_a_render_error_shows_two_lines_at_most() {
        var message = "Couldn't write the demo: " + "the disk said no. ".repeat(40)
        var f = fake({ hasError: true, error: message })
        sixScreens(f)
        var sheet = makeSheet(f)
        var error = item(sheet, "webDemoRenderError")
        verify(error.visible)
        verify(error.lineCount <= 2)
        verify(error.truncated)
        verify(!shown(sheet, "webDemoCardsNote"))
        compare(item(sheet, "webDemoCount").text, "5 of 6 selected")
        verify(item(sheet, "webDemoCreate").enabled)
        mouseClick(item(sheet, "webDemoCreate"))
        compare(f.calls, ["createDemo()"])
    }

    function test_columns_follow_the_width_data() {
        return [
            { tag: "1000", width: 1000, columns: 4 },
            { tag: "860", width: 860, columns: 3 },
            { tag: "132", width: 132, columns: 1 },
        ]
    }
    function test_columns_follow_the_width(data) {
        var f = fake({})
        sixScreens(f)
        var sheet = makeSheet(f, data.width)
        var picker = item(sheet, "webDemoPicker")
        compare(picker.columns, data.columns)
        var expected = (data.width - 32 - (data.columns - 1) * 12) / data.columns
        fuzzyCompare(tile(sheet, 0).width, expected, 0.01)
    }

    function test_tiles_decode_pictures_at_their_own_size() {
        var f = fake({})
        sixScreens(f)
        var sheet = makeSheet(f)
        var image = item(tile(sheet, 0), "webDemoTileImage")
        tryCompare(image, "status", Image.Ready, 60000)
        verify(image.implicitWidth < 1280)
        compare(image.implicitWidth, image.sourceSize.width)
        fuzzyCompare(image.implicitHeight, image.implicitWidth / 1.6, 1)
    }
}
