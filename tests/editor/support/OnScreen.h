#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace testsupport
{
/** Hosts install an X error handler, and JUCE installs one only in standalone applications.
    Without one, Xlib's default handler ends the process at the first harmless error, such as a
    window property naming an atom that an X server without a window manager does not know; so
    this installs one that ignores errors, as a host's does. */
inline void installHostLikeXErrorHandler()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    // JUCE has loaded Xlib by now if a display is available. A host links it and keeps it to the
    // end; so does this process. Unloaded at shutdown as JUCE does, Xlib would leave its window
    // bookkeeping unreferenced, and LeakSanitizer would report it as leaked by an unknown module.
    if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
    {
        if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
            setErrorHandler ([] (void*, void*)
                             { return 0; });

        dlclose (xlib);
    }
}

/** Puts a component on the display as a window of its own, visible, with the host-like X error
    handler installed; false without a display. */
inline bool showOnScreen (juce::Component& component)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;

    installHostLikeXErrorHandler();
    component.addToDesktop (0);
    component.setVisible (true);
    return component.getPeer() != nullptr;
}
} // namespace testsupport
