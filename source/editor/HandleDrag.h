#pragma once

#include "Attachments.h"

#include <initializer_list>
#include <vector>

/** What a drag on a graph edits: the view, or a handle of the picked point. */
enum class DragMode
{
    pan,
    moveKnot,
    tangentBefore,
    tangentAfter,
    smoothness
};

/**
    One drag on a graph's handles: its mode, the value it started from, and the parameters it
    edits, with exactly one change gesture around the drag for each of them. Beginning a new
    drag ends a gesture left open; the mode stays readable after the drag ends.
*/
class HandleDrag
{
public:
    HandleDrag() = default;
    ~HandleDrag() { end(); }

    /** Starts a drag in `mode` and opens a gesture on each attachment; a pan has none. */
    void begin (DragMode mode, std::initializer_list<FloatAttachment*> attachments, float valueAtStart = 0.0f);

    /** Closes the drag's gestures; does nothing without an open one. */
    void end();

    [[nodiscard]] DragMode getMode() const noexcept { return mode; }
    [[nodiscard]] float getValueAtStart() const noexcept { return valueAtStart; }
    [[nodiscard]] bool isEditing() const noexcept { return !edited.empty(); }

private:
    DragMode mode = DragMode::pan;
    float valueAtStart = 0.0f;
    std::vector<FloatAttachment*> edited;

    JUCE_DECLARE_NON_COPYABLE (HandleDrag)
};
