import QtQuick
import QtTest
import Kestrova.UiKit
import Kestrova.Assistant

// The chat panel as a user meets it, at the width of the editor's right panel.
Item {
    id: top
    width: 360
    height: 900

    Component {
        id: panelView
        ChatPanel {
            width: 360
            height: 900
            // The editor's window and the panel's fill behind it.
            Rectangle { anchors.fill: parent; z: -2; color: Ink.bgMain }
            Rectangle { anchors.fill: parent; z: -1; color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.45) }
        }
    }
    Component {
        id: cardView
        Rectangle {
            property alias card: card
            width: 340
            height: card.implicitHeight
            color: Ink.bgPanel
            ReplyCard { id: card; width: parent.width }
        }
    }

    TestCase {
        name: "ChatPanel"
        when: windowShown

        property var controller

        function init() {
            controller = fixture.reset()
            fixture.setSignedIn(true)
        }

        function makePanel() {
            var view = createTemporaryObject(panelView, top, {panel: controller})
            verify(view)
            return view
        }

        function save(item, name) {
            var done = false
            item.grabToImage(function(result) {
                verify(result.saveToFile(artifactsDir + "/" + name))
                done = true
            })
            tryVerify(function() { return done }, 60000)
        }

        function textOf(item) {
            return item.getText ? item.getText(0, item.length) : item.text
        }

        function test_signedOutShowsThePromptAndOpensSettings() {
            fixture.setSignedIn(false)
            controller.state.showChatList = true
            var view = makePanel()
            var prompt = findChild(view, "signInPrompt")
            verify(prompt.visible)
            verify(!findChild(view, "historyButton").visible)
            verify(!findChild(view, "composer").visible)
            verify(!findChild(view, "historyDropdown").visible)
            compare(findChild(view, "headerTitle").text, "Chats")
            var button = findChild(view, "signInButton")
            compare(button.title, "Sign in")
            verify(button.width >= 110)
            mouseClick(button)
            compare(fixture.settingsOpened, 1)
            controller.state.showChatList = false
            waitForRendering(view)
            save(view, "panel-signed-out.png")
        }

        function test_headerTitles_data() {
            return [
                {tag: "nothing yet", setup: function() {}, title: "New Chat"},
                {tag: "first user words", setup: function() {
                    fixture.addMessage("assistant", "hello")
                    fixture.addMessage("user", "   Trim the beach shot  ")
                }, title: "Trim the beach shot"},
                {tag: "stored title", setup: function() {
                    fixture.setCurrentChat(fixture.addChat("Stored title", 10))
                    fixture.addMessage("user", "words")
                }, title: "Stored title"},
                {tag: "history open", setup: function() {
                    fixture.setCurrentChat(fixture.addChat("Stored title", 10))
                    controller.state.showChatList = true
                }, title: "Chats"},
            ]
        }
        function test_headerTitles(data) {
            var view = makePanel()
            data.setup()
            compare(findChild(view, "headerTitle").text, data.title)
        }

        function test_composerFollowsItsAttachments_data() {
            return [
                {tag: "repository, no words", kind: "repository", name: "orbit-app", canSend: true,
                 placeholder: "Describe the demo you want\u2026"},
                {tag: "image, no words", kind: "image", name: "hero.png", canSend: false,
                 placeholder: "Ask the assistant\u2026"},
            ]
        }
        function test_composerFollowsItsAttachments(data) {
            var view = makePanel()
            fixture.attach(data.kind, data.name)
            compare(findChild(view, "sendButton").canSend, data.canSend)
            compare(findChild(view, "composerField").placeholderText, data.placeholder)
            verify(findChild(view, "attachmentRow").visible)
        }

        function test_removingAnAttachmentTakesItOut() {
            var view = makePanel()
            fixture.attach("repository", "orbit-app")
            fixture.attach("image", "hero.png")
            var thumb = findChild(view, "attachmentThumbnail")
            tryVerify(function() { return controller.attachments.length === 2 }, 60000)
            var id = fixture.attachmentId(0)
            controller.removeAttachment(id)
            compare(controller.attachments.length, 1)
            compare(controller.attachments[0].name, "hero.png")
        }

        function test_aPictureIsDecodedOnceForEveryChipThatShowsIt() {
            var view = makePanel()
            var before = fixture.thumbnailDecodes()
            fixture.attach("image", "twice.png")
            fixture.attach("image", "twice.png")
            fixture.attach("repository", "orbit-app")
            var row = findChild(view, "attachmentRow")
            tryVerify(function() {
                var loaded = 0
                for (var i = 0; i < 3; ++i) {
                    var chip = findChild(view, "attachmentChip" + i)
                    if (chip && findChild(chip, "attachmentThumbnail").loaded) ++loaded
                }
                return loaded === 2
            }, 60000)
            compare(fixture.thumbnailDecodes() - before, 1)
            // A folder never loads a picture: it shows its tile.
            var folderChip = findChild(view, "attachmentChip2")
            verify(findChild(folderChip, "attachmentTile").visible)
        }

        function test_whileSendingTheListShowsWorkingAtItsEnd() {
            var view = makePanel()
            fixture.addMessages(40, "Message %1 with **bold** text")
            fixture.setSending(true)
            var list = findChild(view, "messageList")
            verify(list.visible)
            var thinking = findChild(view, "thinking")
            tryVerify(function() { return thinking.visible }, 60000)
            compare(thinking.caption, "Working\u2026")
            tryVerify(function() { return list.atYEnd }, 60000)
            verify(!findChild(view, "composerField").enabled)
            verify(!findChild(view, "sendButton").canSend)
        }

        function test_anEmptyChatWhileSendingShowsOnlyTheWorkingRow() {
            var view = makePanel()
            verify(findChild(view, "emptyState").visible)
            fixture.setSending(true)
            verify(!findChild(view, "emptyState").visible)
            verify(findChild(view, "messageList").visible)
            compare(findChild(view, "messageList").count, 0)
        }

        function card(text, isError) {
            var holder = createTemporaryObject(cardView, top, {})
            holder.card.text = text
            holder.card.richText = fixture.richText(text)
            holder.card.isError = !!isError
            holder.card.panel = controller
            waitForRendering(holder)
            return holder
        }

        function inkOf(item) {
            var grabbed = null
            item.grabToImage(function(result) { grabbed = result.image })
            tryVerify(function() { return grabbed !== null }, 60000)
            return fixture.ink(grabbed)
        }

        function test_boldAndCodeAreDrawnAsSuch() {
            var plain = inkOf(card("Bold word", false).card.body)
            var bold = inkOf(card("**Bold word**", false).card.body)
            verify(bold.painted > plain.painted * 1.15, "bold " + bold.painted + " plain " + plain.painted)
            var narrow = inkOf(card("iiiiiiii", false).card.body)
            var code = inkOf(card("`iiiiiiii`", false).card.body)
            verify(code.span > narrow.span * 1.5, "code " + code.span + " text " + narrow.span)
        }

        function test_blockSyntaxAndMarkupStayAsTyped() {
            var c = card("# h\n- i\n<img src=file:///etc/hostname>", false).card
            var shown = textOf(c.body)
            verify(shown.indexOf("# h") >= 0, shown)
            verify(shown.indexOf("- i") >= 0, shown)
            verify(shown.indexOf("<img src=file:///etc/hostname>") >= 0, shown)
        }

        function test_onlyWebLinksOpen() {
            var c = card("[x](file:///etc) and [y](https://x.io/a)", false).card
            c.body.linkActivated("file:///etc")
            compare(fixture.openedLinks.length, 0)
            c.body.linkActivated("https://x.io/a")
            compare(fixture.openedLinks, ["https://x.io/a"])
        }

        function test_linksReadLightOnTheDarkCard() {
            var holder = card("See [the guide](https://x.io/guide) for more", false)
            var grabbed = null
            holder.card.body.grabToImage(function(result) { grabbed = result.image })
            tryVerify(function() { return grabbed !== null }, 60000)
            verify(fixture.pixelsNear(grabbed, "#8AB4F8", 60) > 20)
            save(holder, "reply-card-link.png")
        }

        function test_aClickAnywhereOnTheComposerGivesItTheKeys_data() {
            return [{tag: "on its line of text", below: false}, {tag: "on the box below the line", below: true}]
        }
        function test_aClickAnywhereOnTheComposerGivesItTheKeys(data) {
            var view = makePanel()
            var composer = findChild(view, "composer")
            var field = findChild(view, "composerField")
            // Keys go only to the window that holds them; a loaded machine shows it late.
            tryVerify(function() { return view.Window.active }, 10000)
            var other = createTemporaryQmlObject("import QtQuick; Item { focus: true }", view)
            other.forceActiveFocus()
            verify(!field.activeFocus)
            var at = field.mapToItem(composer, 0, 0)
            var x = data.below ? composer.width / 2 : at.x + 20
            var y = data.below ? (at.y + field.height + composer.height) / 2 : at.y + field.height / 2
            verify(!data.below || y > at.y + field.height)
            mouseClick(composer, x, y)
            verify(field.activeFocus)
            keyClick(Qt.Key_B)
            compare(field.text, "b")
        }

        function test_subtitleStatusShowsUnderTheComposerWhileSet() {
            var job = createTemporaryQmlObject("import QtQuick; QtObject { property string subtitleStatus: \"\" }", top)
            var editor = createTemporaryQmlObject("import QtQuick; QtObject { property var subtitles }", top)
            editor.subtitles = job
            var view = createTemporaryObject(panelView, top, {panel: controller, editor: editor})
            verify(view)
            var line = findChild(view, "subtitleStatus")
            var composer = findChild(view, "composer")
            verify(!line.visible)
            fixture.addMessage("user", "Add subtitles to my clips")
            job.subtitleStatus = "Transcribing audio\u2026"
            waitForRendering(view)
            verify(line.visible)
            compare(line.text, "Transcribing audio\u2026")
            verify(line.y >= composer.y + composer.height)

            // The job's outcome: the announcement in the chat and, for a moment, the status.
            fixture.addMessage("assistant", "Added 5 captions across 2 clips.")
            job.subtitleStatus = "Added 5 captions across 2 clips."
            waitForRendering(view)
            compare(line.text, "Added 5 captions across 2 clips.")
            save(view, "subtitles-panel.png")
            job.subtitleStatus = ""
            waitForRendering(view)
            verify(!line.visible)
        }

        function test_copyPutsTheSourceOnTheClipboardAndTheCheckMarkGoesAfterTheFirstClick() {
            var holder = card("Use **bold** and `code`", false)
            var c = holder.card
            mouseMove(c, c.width / 2, 10)
            tryVerify(function() { return c.hover }, 60000)
            var button = findChild(c, "copyButton")
            verify(button.visible)
            compare(button.symbol, "doc.on.doc")
            mouseClick(button)
            compare(fixture.clipboardText(), "Use **bold** and `code`")
            compare(button.symbol, "checkmark")
            fixture.advance(1000)
            mouseClick(button)
            fixture.advance(199)
            compare(button.symbol, "checkmark")
            fixture.advance(1)
            compare(button.symbol, "doc.on.doc")
            fixture.advance(1000)
            compare(button.symbol, "doc.on.doc")
        }

        function test_chipsFollowRoleAndRecord() {
            var view = makePanel()
            fixture.addMessage("error", "Analysis was interrupted before it finished.", {retry: true})
            fixture.addMessage("assistant", "An assistant message with a retry record", {retry: true})
            fixture.addMessage("error", "No retry here")
            var list = findChild(view, "messageList")
            waitForRendering(view)
            var chips = []
            for (var i = 0; i < list.count; ++i) {
                list.currentIndex = i
                var item = list.itemAtIndex(i)
                var retry = findChild(item, "retryChip")
                chips.push(retry.visible)
            }
            compare(chips, [true, false, false])
        }

        function test_historyListGroupsSearchesAndSaysWhenEmpty() {
            var view = makePanel()
            controller.state.showChatList = true
            var dropdown = findChild(view, "historyDropdown")
            verify(dropdown.visible)
            verify(findChild(view, "noPastChats").visible)
            fixture.addChat("Beach CUT", 30)
            fixture.addChat("x".repeat(39), 7200)
            fixture.addChat("", 200000)
            verify(!findChild(view, "noPastChats").visible)
            var headings = controller.historyGroups.map(function(g) { return g.heading })
            compare(headings, ["Just now", "2 hours ago", "2 days ago"])
            compare(controller.historyGroups[1].chats[0].title, "x".repeat(35) + "\u2026")
            compare(controller.historyGroups[2].chats[0].title, "Untitled chat")
            controller.state.chatSearch = "beach c"
            compare(controller.historyGroups.length, 1)
            controller.state.chatSearch = "nothing like it"
            verify(findChild(view, "noPastChats").visible)
            mouseClick(findChild(view, "historyCatcher"), 5, 500)
            verify(!controller.state.showChatList)
            compare(controller.state.chatSearch, "")
        }

        function test_grabsOfTheConversationAndTheHistory() {
            var view = makePanel()
            fixture.addMessage("user", "Make a demo from my project", {attachments: 2})
            fixture.addMessage("assistant", "**Scanned orbit.app**\n\u201COrbit\u201D \u2014 *Plans that keep themselves*\n\n**Added to your Media pool**\n\u2022 Logo\n\u2022 3 real product images\n\u2022 Brand colors\n\nDrag any onto the timeline, or say **build the demo** and I'll compose them into a motion video.")
            fixture.addMessage("user", "Trim the first `3 s` and add a title")
            fixture.addMessage("assistant", "Done. Trimmed **3 s** from the intro and added a *title* clip. See [the guide](https://example.com/guide).\n# not a heading\n- not a list")
            fixture.addMessage("assistant", "I haven't analyzed \u201CIntro\u201D yet. I can do that so I can answer about what's in it \u2014 about **3 credits**, ~1 min to process.", {consent: "open"})
            fixture.addMessage("error", "Analysis was interrupted before it finished.", {retry: true})
            fixture.setSending(true)
            fixture.attach("repository", "orbit-app")
            fixture.attach("image", "hero.png")
            var list = findChild(view, "messageList")
            tryVerify(function() { return list.atYEnd }, 60000)
            wait(50)
            waitForRendering(view)
            save(view, "panel-conversation.png")

            fixture.setSending(false)
            fixture.addChat("Color pass for the finale", 30)
            fixture.addChat("Beach cut", 4000)
            fixture.addChat("Captions for the interview", 90000)
            fixture.addChat("", 300000)
            controller.state.showChatList = true
            waitForRendering(view)
            save(view, "panel-history.png")
        }
    }
}
