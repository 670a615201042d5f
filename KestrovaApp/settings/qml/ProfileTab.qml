import QtQuick
import Kestrova.UiKit

// The account: who is signed in, the plan and credits, sign-in and sign-out, and
// what the sign-in unlocks. Every text from the engine or the service is plain text.
Column {
    id: root

    property var controller
    readonly property bool signedIn: controller.signedIn

    width: parent ? parent.width : implicitWidth
    spacing: 22

    Loader {
        objectName: "profileHero"
        width: parent.width
        sourceComponent: root.signedIn ? signedInSurface : signedOutSurface
    }

    SettingsGroup {
        title: "ACCESS"
        SettingsCard {
            SettingsRow {
                label: "AI assistant"
                hint: root.signedIn ? "Ready for chat and generation" : "Sign in to unlock AI features"
                StatusBadge {
                    objectName: "aiAccessBadge"
                    label: root.signedIn ? "Connected" : "Locked"
                    active: root.signedIn
                }
            }
            SettingsDivider {}
            SettingsRow {
                label: "Billing"
                hint: root.signedIn ? "Manage your plan and usage on the web" : "Available after sign in"
                Text {
                    objectName: "openDashboard"
                    enabled: root.signedIn
                    text: "Open dashboard"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: root.signedIn ? Ink.textSecondary
                                         : Qt.rgba(Ink.textMuted.r, Ink.textMuted.g, Ink.textMuted.b, 0.55)
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.controller.openDashboard()
                    }
                    PointerOnHover { enabled: parent.enabled }
                }
            }
        }
    }

    Component {
        id: signedInSurface

        Column {
            objectName: "signedInSurface"
            width: parent ? parent.width : 0
            spacing: 16
            // Every time this surface comes into view, the balance is fetched again.
            Component.onCompleted: root.controller.fetchCredits()

            Item {
                width: parent.width
                height: 64

                Rectangle {
                    id: avatar
                    width: 64
                    height: 64
                    radius: 32
                    color: Ink.bgHover
                    border.color: Qt.rgba(Ink.divider.r, Ink.divider.g, Ink.divider.b, 0.75)
                    border.width: 1
                    Text {
                        objectName: "avatarInitials"
                        anchors.centerIn: parent
                        text: root.controller.initials
                        textFormat: Text.PlainText
                        font.pixelSize: 22
                        font.weight: Font.DemiBold
                        color: Ink.textPrimary
                    }
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 14
                    anchors.right: signOut.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        objectName: "profileName"
                        width: parent.width
                        text: root.controller.displayName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 19
                        font.weight: Font.DemiBold
                        color: Ink.textPrimary
                    }
                    Row {
                        spacing: 10
                        Text {
                            objectName: "profileEmail"
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.controller.status.email
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            font.pixelSize: 12
                            color: Ink.textMuted
                        }
                        StatusBadge {
                            anchors.verticalCenter: parent.verticalCenter
                            label: "Signed in"
                            active: true
                        }
                    }
                }
                Text {
                    id: signOut
                    objectName: "signOutButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Sign out"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Ink.textMuted
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.controller.signOut()
                    }
                    PointerOnHover {}
                }
            }

            FlowLayout {
                objectName: "profileChips"
                width: parent.width
                spacing: 8
                lineSpacing: 8
                ProfileChip {
                    objectName: "planChip"
                    title: "Plan"
                    value: root.controller.displayPlan
                    icon: "creditcard"
                }
                ProfileChip {
                    objectName: "creditsChip"
                    title: "Credits"
                    value: root.controller.creditsSummary
                    icon: "sparkles"
                    warning: root.controller.creditLevel > 0
                }
                ProfileChip {
                    objectName: "workspaceChip"
                    title: "Workspace"
                    value: "This computer"
                    icon: "desktopcomputer"
                }
            }

            Row {
                objectName: "creditNotice"
                visible: root.controller.creditLevel > 0
                spacing: 7
                Icon {
                    objectName: "creditNoticeIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "exclamationmark.triangle"
                    size: 13
                    color: root.controller.creditLevel === 2 ? Ink.danger : Ink.textSecondary
                }
                Text {
                    objectName: "creditNoticeText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.controller.creditNotice
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Ink.textSecondary
                }
            }
        }
    }

    Component {
        id: signedOutSurface

        Column {
            objectName: "signedOutSurface"
            width: parent ? parent.width : 0
            spacing: 12

            Item {
                width: parent.width
                height: Math.max(54, intro.implicitHeight)

                LogoMark {
                    id: logo
                    size: 54
                    width: 54
                    height: 54
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    id: intro
                    anchors.left: logo.right
                    anchors.leftMargin: 14
                    anchors.right: signInButton.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        width: parent.width
                        text: "Create your profile"
                        textFormat: Text.PlainText
                        font.pixelSize: 19
                        font.weight: Font.DemiBold
                        color: Ink.textPrimary
                    }
                    Text {
                        width: parent.width
                        text: "Sign in to use AI and keep billing attached to your Kestrova account."
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: Ink.textMuted
                    }
                }
                Btn {
                    id: signInButton
                    objectName: "signInButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(106, implicitWidth)
                    kind: BtnKind.Primary
                    title: root.controller.signingIn ? "Signing in\u2026" : "Sign in"
                    enabled: !root.controller.signingIn
                    opacity: enabled ? 1 : 0.6
                    onAction: root.controller.signIn()
                }
            }
            SpinnerLabel {
                objectName: "signInSpinner"
                visible: root.controller.signingIn
                caption: "Waiting for your browser\u2026"
                pointSize: 12
            }
            Text {
                objectName: "authErrorText"
                width: parent.width
                visible: root.controller.authError !== ""
                text: root.controller.authError
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: Ink.danger
            }
            Text {
                width: parent.width
                text: "No API keys are stored in the editor. The app uses your Kestrova login session when AI is needed."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: Ink.textMuted
            }
        }
    }
}
