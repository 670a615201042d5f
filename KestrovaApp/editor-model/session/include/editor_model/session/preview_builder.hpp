#pragma once

#include <functional>
#include <memory>

namespace kestrova::editor_model {

// A composition the preview's builder made from the model: its tracks together
// with its optional audio mix and video composition. Never changed once built.
class BuiltComposition {
public:
    virtual ~BuiltComposition() = default;
};

using CompositionHandle = std::shared_ptr<const BuiltComposition>;

// Builds the preview composition of the editor model as it is when read.
class PreviewBuilder {
public:
    virtual ~PreviewBuilder() = default;
    // Asynchronous; `done` runs later on the main thread with the composition, or
    // with none when no composition could be built.
    virtual void build(std::function<void(CompositionHandle)> done) = 0;
};

// Builds nothing: every build gives none. What the application uses until it has
// a composition builder.
class NoPreviewBuilder final : public PreviewBuilder {
public:
    void build(std::function<void(CompositionHandle)> done) override;
};

}  // namespace kestrova::editor_model
