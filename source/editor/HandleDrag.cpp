/*
 * Keeps the list of attachments whose change gestures begin() opened, so that end() closes exactly
 * those; null attachments are skipped and emptying the list makes a second end() harmless.
 */
#include "HandleDrag.h"

void HandleDrag::begin (DragMode newMode, std::initializer_list<FloatAttachment*> attachments, float valueAtStartToUse)
{
    end();
    mode = newMode;
    valueAtStart = valueAtStartToUse;

    for (auto* attachment : attachments)
        if (attachment != nullptr)
        {
            edited.push_back (attachment);
            attachment->beginParameterChange();
        }
}

void HandleDrag::end()
{
    for (auto* attachment : edited)
        attachment->endParameterChange();

    edited.clear();
}
