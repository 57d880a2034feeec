/*
 * Shares one selected index among its followers. Each follower holds the selection by shared
 * pointer, while the selection holds only plain pointers back, so a follower takes itself off the
 * list before it goes.
 */
#include "KnotSelection.h"

#include <algorithm>

KnotSelection::Follower::Follower (std::function<void (int)> onSelectToUse)
    : onSelect (std::move (onSelectToUse))
{
}

KnotSelection::Follower::~Follower()
{
    leave();
}

void KnotSelection::Follower::leave()
{
    if (selection == nullptr)
        return;

    auto& list = selection->followers;
    // Must come before the reset, which may destroy the selection and this list with it.
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    selection.reset();
}

void KnotSelection::Follower::follow (std::shared_ptr<KnotSelection> newSelection)
{
    leave();
    selection = std::move (newSelection);

    if (selection != nullptr)
        selection->followers.push_back (this);
}

KnotSelection::KnotSelection (int numKnotsToUse)
    : numKnots (numKnotsToUse)
{
}

void KnotSelection::select (int newKnot)
{
    if (newKnot < 0 || newKnot >= numKnots)
        return;

    knot = newKnot;

    // A follower told may make others follow or leave; each of those still here is told once.
    const auto toTell = followers;
    // If a callback selects again, the remaining followers get `knot` as it is by then.
    for (auto* follower : toTell)
        if (std::find (followers.begin(), followers.end(), follower) != followers.end() && follower->onSelect)
            follower->onSelect (knot);
}
