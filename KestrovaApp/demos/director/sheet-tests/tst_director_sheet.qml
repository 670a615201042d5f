import QtQuick
import QtTest
import Kestrova.UiKit
import Kestrova.Demos

TestCase {
    id: testCase
    name: "DemoDirectorSheet"
    width: 1040
    height: 720
    when: windowShown
    visible: true

    Component {
        id: directorMaker
        FakeDirector {}
    }
    Component {
        id: sheetMaker
        DemoDirectorSheet {}
    }

    function make(setup) {
        const fake = createTemporaryObject(directorMaker, testCase)
        if (setup) setup(fake)
        const sheet = createTemporaryObject(sheetMaker, testCase, { controller: fake })
        sheet.close.connect(() => fake.note("close"))
        waitForRendering(sheet)
        return { fake: fake, sheet: sheet }
    }
    function find(sheet, name) {
        const item = findChild(sheet, name)
        verify(item !== null, "no item named " + name)
        return item
    }
    function shown(item) { return item !== null && item.visible }
    function fiveFiles(fake) {
        fake.files.append(fake.file("f1", "src/app/dashboard/page.tsx", 2048, true, true))
        fake.files.append(fake.file("f2", "page.tsx", 1023, false, false))
        fake.files.append(fake.file("f3", "src/app/settings/page.tsx", 4096, true, true))
        fake.files.append(fake.file("f4", "src/components/Button.tsx", 10485760, false, false))
        fake.files.append(fake.file("f5", "mobile/app/Home.swift", 0, false, false))
    }
    function plan(fake, sceneCount) {
        fake.hasPlan = true
        fake.planSummary = { name: "Boardly", tagline: "Boards for teams", stack: "Next.js",
                             features: ["Boards", "Cards"], componentCount: 4, referenceCount: 0,
                             warnings: ["No logo found"] }
        for (let i = 0; i < sceneCount; ++i)
            fake.scenes.append(fake.scene(i + 1, i === 0 ? "title" : i === sceneCount - 1 ? "cta" : "screen", 6))
    }
    function rows(sheet) {
        const list = find(sheet, "fileList")
        const out = []
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            const cell = list.itemAtIndex(i)
            out.push(cell.isSection ? "# " + cell.caption : cell.name + " " + cell.folder)
        }
        return out
    }
    function typeFilter(sheet, text) {
        const input = find(sheet, "fileFilter")
        input.forceActiveFocus()
        input.selectAll()
        keyClick(Qt.Key_Backspace)
        for (let i = 0; i < text.length; ++i) keyClick(text[i])
        wait(0)
    }

    // ---- phases ----

    function test_phases_data() {
        return [
            { tag: "listing", setup: f => { f.isListing = true; f.status = "Reading your product files…" },
              view: "directorPlanning", text: "Reading your product files…" },
            { tag: "planning", setup: f => { f.isPlanning = true; fiveFiles(f); f.status = "Reading your selected files…" },
              view: "directorPlanning", text: "Reading your selected files…" },
            { tag: "a plan behind a new listing", setup: f => { plan(f, 2); f.isListing = true; f.status = "Reading your product files…" },
              view: "directorPlanning", text: "Reading your product files…" },
            { tag: "plan and files", setup: f => { plan(f, 2); fiveFiles(f) }, view: "storyboardReview" },
            { tag: "files only", setup: f => fiveFiles(f), view: "filePicker" },
            { tag: "nothing", setup: f => {}, view: "directorFailure", text: "No demo plan is open." },
            { tag: "a failed listing", setup: f => { f.error = "Kestrova AI couldn't finish that. Tap Retry." },
              view: "directorFailure", text: "Kestrova AI couldn't finish that. Tap Retry." },
        ]
    }
    function test_phases(data) {
        const m = make(data.setup)
        for (const name of ["directorPlanning", "directorFailure", "filePicker", "storyboardReview"]) {
            const item = findChild(m.sheet, name)
            compare(shown(item), name === data.view, name)
        }
        if (data.view === "directorPlanning") compare(find(m.sheet, "directorPlanningStatus").text, data.text)
        if (data.view === "directorFailure") compare(find(m.sheet, "directorFailureText").text, data.text)
    }

    function test_tryAgain() {
        let m = make()
        mouseClick(find(m.sheet, "directorTryAgain"))
        compare(m.fake.calls, [], "nothing begun, nothing to repeat")
        m = make(f => {
            f.repoURL = "file:///srv/app"
            f.referenceURLs = ["file:///refs/a.png"]
            f.provider = "kimi"
            f.request = "Show the boards"
            f.error = "Couldn't read the repository"
        })
        mouseClick(find(m.sheet, "directorTryAgain"))
        compare(m.fake.calls, ["begin file:///srv/app [file:///refs/a.png] kimi Show the boards"])
    }

    function test_closingNeverDiscards() {
        let m = make(f => { f.isPlanning = true })
        mouseClick(find(m.sheet, "directorClose"))
        compare(m.fake.calls, ["close"])
        m = make()
        mouseClick(find(m.sheet, "directorFailureClose"))
        compare(m.fake.calls, ["close"])
        m = make(fiveFiles)
        mouseClick(find(m.sheet, "pickerCancel"))
        compare(m.fake.calls, ["discard", "close"])
    }

    function test_sheetSize() {
        const m = make()
        compare(m.sheet.width, 1040)
        compare(m.sheet.height, 720)
    }

    // ---- file picker ----

    function test_pickerListsAndCounts() {
        const m = make(fiveFiles)
        compare(rows(m.sheet), ["# SUGGESTED SCREENS", "page.tsx src/app/dashboard", "page.tsx src/app/settings",
                                "# ALL FILES", "page.tsx /", "Button.tsx src/components", "Home.swift mobile/app"])
        compare(find(m.sheet, "fileCount").text, "2 of 5 selected")
        typeFilter(m.sheet, "   ")
        compare(rows(m.sheet).length, 7)
        typeFilter(m.sheet, " DASH ")
        compare(rows(m.sheet), ["# SUGGESTED SCREENS", "page.tsx src/app/dashboard"])
        typeFilter(m.sheet, "app/")
        compare(rows(m.sheet), ["# SUGGESTED SCREENS", "page.tsx src/app/dashboard", "page.tsx src/app/settings",
                                "# ALL FILES", "Home.swift mobile/app"])
        typeFilter(m.sheet, "nothing like it")
        compare(rows(m.sheet), [])
        typeFilter(m.sheet, "button")
        mouseClick(find(m.sheet, "chipSelectAll"))
        compare(find(m.sheet, "fileCount").text, "5 of 5 selected")
        compare(m.fake.calls, ["selectAllFiles true"])
    }

    function test_pickerSelection() {
        const m = make(f => {
            for (let i = 1; i <= 5; ++i) f.files.append(f.file("f" + i, "src/f" + i + ".tsx", 10, false, i <= 2))
        })
        const generate = find(m.sheet, "generateStoryboard")
        verify(generate.enabled)
        mouseClick(find(m.sheet, "chipSuggested"))
        compare(find(m.sheet, "fileCount").text, "0 of 5 selected")
        verify(!generate.enabled)
        mouseClick(generate)
        compare(m.fake.calls, ["selectSuggestedFiles"], "a disabled button plans nothing")
        // A click on the row's empty middle toggles its file.
        const list = find(m.sheet, "fileList")
        const row = list.itemAtIndex(2)
        mouseClick(row, row.width / 2, row.height / 2)
        compare(m.fake.calls, ["selectSuggestedFiles", "toggleFile f2"])
        compare(find(m.sheet, "fileCount").text, "1 of 5 selected")
        verify(generate.enabled)
        mouseClick(generate)
        compare(m.fake.calls[2], "planWithSelection")
    }

    function test_pickerShowsAFailedPlanning() {
        const m = make(f => {
            fiveFiles(f)
            f.error = "Kestrova AI is busy right now. Wait a moment and tap Retry."
        })
        const note = find(m.sheet, "pickerNote")
        compare(note.text, "Kestrova AI is busy right now. Wait a moment and tap Retry.")
        verify(Qt.colorEqual(note.color, Ink.danger))
        verify(find(m.sheet, "generateStoryboard").enabled)
        grabImage(m.sheet).save(artifactsDir + "/director-picker-error.png")
        m.fake.error = ""
        compare(note.text, "Kestrova AI reads only the files you check.")
    }

    // ---- review ----

    function test_brief() {
        const m = make(f => {
            plan(f, 2)
            const features = []
            for (let i = 1; i <= 12; ++i) features.push("Feature " + i)
            f.planSummary = { name: "Boardly", features: features, componentCount: 4, referenceCount: 0,
                              warnings: ["No logo found"] }
        })
        verify(!shown(find(m.sheet, "briefTagline")))
        compare(find(m.sheet, "briefStack").value, "Unknown")
        compare(find(m.sheet, "briefGrounding").value, "4 components · 0 references")
        compare(find(m.sheet, "briefFeatureList").count, 8)
        verify(shown(find(m.sheet, "briefWarnings")))
        m.fake.planSummary = { name: "Boardly", tagline: "Boards", stack: "Next.js", features: [], componentCount: 1,
                               referenceCount: 2, warnings: [] }
        verify(shown(find(m.sheet, "briefTagline")))
        compare(find(m.sheet, "briefStack").value, "Next.js")
        verify(!shown(find(m.sheet, "briefFeatures")))
        verify(!shown(find(m.sheet, "briefWarnings")))
        // With neither, the column ends after the grounding.
        waitForRendering(m.sheet)
        const blocks = find(m.sheet, "briefBlocks")
        const grounding = find(m.sheet, "briefGrounding")
        compare(blocks.implicitHeight, grounding.y + grounding.height)
    }

    function cards(sheet) {
        const list = find(sheet, "sceneList")
        const out = []
        for (let i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, ListView.Contain)
            out.push(list.itemAtIndex(i))
        }
        return out
    }
    function child(item, name) {
        const found = findChild(item, name)
        verify(found !== null, "no " + name)
        return found
    }

    function test_sceneNumbersFollowPositions() {
        const m = make(f => plan(f, 11))
        let numbers = cards(m.sheet).map(c => child(c, "sceneNumber").text)
        compare(numbers, ["01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11"])
        find(m.sheet, "sceneList").positionViewAtBeginning()
        waitForRendering(m.sheet)
        const first = find(m.sheet, "sceneList").itemAtIndex(0)
        mouseClick(child(first, "sceneTrash"))
        compare(m.fake.calls, ["removeScene 1"])
        numbers = cards(m.sheet).map(c => child(c, "sceneNumber").text)
        compare(numbers, ["01", "02", "03", "04", "05", "06", "07", "08", "09", "10"])
    }

    function test_theLastSceneStays() {
        const m = make(f => plan(f, 2))
        let all = cards(m.sheet)
        verify(child(all[1], "sceneTrash").enabled)
        mouseClick(child(all[0], "sceneTrash"))
        all = cards(m.sheet)
        compare(all.length, 1)
        verify(!child(all[0], "sceneTrash").enabled)
        mouseClick(child(all[0], "sceneTrash"))
        compare(m.fake.calls, ["removeScene 1"])
    }

    function test_stepper_data() {
        return [
            { tag: "up to the top", from: 29.8, button: "durationUp", to: 30, label: "30.0s" },
            { tag: "down to the bottom", from: 1.2, button: "durationDown", to: 1, label: "1.0s" },
            { tag: "half a second up", from: 4.099999904632568, button: "durationUp", to: 4.599999904632568, label: "4.6s" },
        ]
    }
    function test_stepper(data) {
        const m = make(f => { plan(f, 1); f.scenes.setProperty(0, "duration", data.from) })
        const card = cards(m.sheet)[0]
        mouseClick(child(card, data.button))
        fuzzyCompare(m.fake.scenes.get(0).duration, data.to, 1e-12)
        compare(child(card, "durationLabel").text, data.label)
        verify(!child(card, data.button).enabled || data.to < 30 && data.to > 1)
    }

    function test_kindSwitchKeepsHiddenFields() {
        const m = make(f => plan(f, 2))
        const cta = cards(m.sheet)[1]
        verify(shown(child(cta, "fieldSubtext")))
        verify(!shown(child(cta, "fieldFeature")))
        verify(!shown(child(cta, "fieldInteractions")))
        mouseClick(child(cta, "kind_screen"))
        compare(m.fake.scenes.get(1).kind, "screen")
        verify(shown(child(cta, "fieldFeature")))
        compare(child(cta, "fieldFeature").text, "Feature 2")
        compare(child(cta, "fieldInteractions").text, "click, reveal")
        verify(!shown(child(cta, "fieldSubtext")))
        mouseClick(child(cta, "kind_cta"))
        compare(child(cta, "fieldSubtext").text, "Line 2")
    }

    function test_typingWritesThrough() {
        const m = make(f => plan(f, 1))
        const field = child(cards(m.sheet)[0], "fieldTitle")
        const input = child(field, "demoFieldInput")
        input.forceActiveFocus()
        input.selectAll()
        keyClick(Qt.Key_Backspace)
        compare(m.fake.scenes.get(0).text, "")
        keyClick("X")
        compare(m.fake.scenes.get(0).text, "X")
    }

    function test_footer() {
        const m = make(f => {
            plan(f, 3)
            f.scenes.setProperty(0, "duration", 6)
            f.scenes.setProperty(1, "duration", 6.5)
            f.scenes.setProperty(2, "duration", 4)
        })
        const text = find(m.sheet, "footerText")
        const secondary = find(m.sheet, "footerSecondary")
        const primary = find(m.sheet, "footerPrimary")
        compare(text.text, "3 scenes · 17 seconds")
        compare(secondary.title, "Cancel")
        compare(primary.title, "Approve & generate")
        compare(primary.icon, "sparkles")
        grabImage(m.sheet).save(artifactsDir + "/director-review.png")
        mouseClick(primary)
        compare(m.fake.calls, ["startGeneration false"])
        m.fake.calls = []
        mouseClick(secondary)
        compare(m.fake.calls, ["discard", "close"])

        m.fake.calls = []
        m.fake.isGenerating = true
        m.fake.progress = 0.32
        m.fake.status = "Designed 1 of 3 scenes…"
        waitForRendering(m.sheet)
        verify(shown(find(m.sheet, "generationProgress")))
        compare(text.text, "Designed 1 of 3 scenes…")
        compare(secondary.title, "Hide")
        verify(!shown(primary))
        grabImage(m.sheet).save(artifactsDir + "/director-generating.png")
        mouseClick(secondary)
        compare(m.fake.calls, ["close"])
        m.fake.calls = []
        waitForRendering(m.sheet)
        mouseClick(find(m.sheet, "footerDiscard"))
        compare(m.fake.calls, ["discard", "close"])
        m.fake.calls = []
        mouseClick(find(m.sheet, "addScene"))
        compare(m.fake.calls, ["addScene"])
        compare(cards(m.sheet).length, 4)
        compare(text.text, "Designed 1 of 3 scenes…")

        m.fake.calls = []
        m.fake.isGenerating = false
        m.fake.error = "2 of 5 scenes couldn't be generated (Kestrova AI is busy right now. Wait a moment and tap Retry.). Tap Retry to finish just the missing ones."
        waitForRendering(m.sheet)
        compare(secondary.title, "Close")
        compare(primary.title, "Retry")
        compare(primary.icon, "arrow.clockwise")
        verify(Qt.colorEqual(text.color, Ink.danger))
        mouseClick(primary)
        mouseClick(secondary)
        compare(m.fake.calls, ["startGeneration true", "close"])
    }

    function test_footerTotalsRoundHalvesUp() {
        const m = make(f => {
            plan(f, 3)
            for (let i = 0; i < 3; ++i) f.scenes.setProperty(i, "duration", i === 0 ? 1.5 : 0.5)
        })
        compare(find(m.sheet, "footerText").text, "3 scenes · 3 seconds")
    }

    function test_noScenesDisablesStarting() {
        const m = make(f => { plan(f, 0) })
        const primary = find(m.sheet, "footerPrimary")
        verify(!primary.enabled)
        m.fake.error = "Rendering failed"
        verify(!primary.enabled)
        mouseClick(primary)
        compare(m.fake.calls, [])
    }

    // ---- pictures for a person ----

    function test_pictures() {
        let m = make(fiveFiles)
        const picker = grabImage(m.sheet)
        picker.save(artifactsDir + "/director-picker.png")
        m = make(f => { f.isPlanning = true; f.status = "Reading your selected files…" })
        const planning = grabImage(m.sheet)
        planning.save(artifactsDir + "/director-planning.png")
        m = make()
        const failure = grabImage(m.sheet)
        failure.save(artifactsDir + "/director-failure.png")
        // Each state draws a sheet of its own.
        verify(!picker.equals(planning))
        verify(!planning.equals(failure))
        verify(!picker.equals(failure))
    }
}
