#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace testsupport
{
/** Puts a component on the display as a window of its own, visible; false without a display.

    Hosts install an X error handler, and JUCE installs one only in standalone applications.
    Without one, Xlib's default handler ends the process at the first harmless error, such as a
    window property naming an atom that an X server without a window manager does not know; so
    this installs one that ignores errors, as a host's does. */
inline bool showOnScreen (juce::Component& component)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;

    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    // Kept loaded to the end, as a host keeps Xlib.
    if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
    {
        if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
            setErrorHandler ([] (void*, void*)
                             { return 0; });

        dlclose (xlib);
    }

    component.addToDesktop (0);
    component.setVisible (true);
    return component.getPeer() != nullptr;
}
} // namespace testsupport
