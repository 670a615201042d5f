import QtQuick
import Kestrova.Inspectors

// A property slider of the inspectors' slider table: its field, range and value
// text come from the label. `set` receives each new value; by default the value is
// stored as it comes. A drag, from press to release, is one undo step.
PropSlider {
    id: root
    property PropertiesController properties
    readonly property string field: InspectorTexts.sliderField(label)
    objectName: "slider_" + label
    value: properties && properties.fields[field] !== undefined ? properties.fields[field] : 0
    range: [InspectorTexts.sliderLower(label), InspectorTexts.sliderUpper(label)]
    display: (v) => InspectorTexts.sliderText(root.label, v)
    set: (v) => { if (root.properties) root.properties.setNumber(root.properties.clipId, root.field, v) }
    done: () => { if (root.properties) root.properties.endEdit() }
}
