import QtQuick

// The director as the sheet sees it: state the test sets, operations that note
// their calls in `calls` (and do the least a real one would to the lists).
QtObject {
    id: fake

    property bool isListing: false
    property bool isPlanning: false
    property bool hasPlan: false
    property bool isGenerating: false
    property real progress: 0
    property string status: ""
    property string error: ""
    readonly property bool hasError: error !== ""
    property var planSummary: ({})
    property url repoURL
    property var referenceURLs: []
    property string provider: "gemini"
    property string request: ""
    property real totalDuration: 0
    property var calls: []

    property ListModel files: ListModel {}
    property ListModel scenes: ListModel {}

    function note(text) { calls = calls.concat([text]) }
    function refreshTotal() {
        let total = 0
        for (let i = 0; i < scenes.count; ++i) total += scenes.get(i).duration
        totalDuration = total
    }
    property Connections watcher: Connections {
        target: fake.scenes
        function onDataChanged() { fake.refreshTotal() }
        function onCountChanged() { fake.refreshTotal() }
    }

    function begin(repo, references, provider, request) {
        note("begin " + repo + " [" + references.join(",") + "] " + provider + " " + request)
    }
    function planWithSelection() { note("planWithSelection") }
    function selectAllFiles(on) {
        note("selectAllFiles " + on)
        for (let i = 0; i < files.count; ++i) files.setProperty(i, "selected", on)
    }
    function selectSuggestedFiles() {
        note("selectSuggestedFiles")
        for (let i = 0; i < files.count; ++i) files.setProperty(i, "selected", files.get(i).suggested)
    }
    function toggleFile(id) {
        note("toggleFile " + id)
        for (let i = 0; i < files.count; ++i) {
            if (files.get(i).fileId === id) {
                files.setProperty(i, "selected", !files.get(i).selected)
                return
            }
        }
    }
    function addScene() {
        note("addScene")
        let id = 1
        for (let i = 0; i < scenes.count; ++i) id = Math.max(id, scenes.get(i).sceneId + 1)
        scenes.append(scene(id, "screen", 6))
    }
    function removeScene(id) {
        note("removeScene " + id)
        if (scenes.count < 2) return
        for (let i = scenes.count - 1; i >= 0; --i) if (scenes.get(i).sceneId === id) scenes.remove(i)
    }
    function startGeneration(resume) { note("startGeneration " + resume) }
    function discard() { note("discard") }

    function file(id, rel, bytes, suggested, selected) {
        return { fileId: id, rel: rel, bytes: bytes, suggested: suggested, selected: selected }
    }
    function scene(id, kind, duration) {
        return { sceneId: id, kind: kind, feature: "Feature " + id, text: "Title " + id, subtext: "Line " + id,
                 voiceover: "", interactions: "click, reveal", duration: duration }
    }
}
