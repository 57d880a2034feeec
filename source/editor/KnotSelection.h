#pragma once

#include <functional>
#include <memory>
#include <vector>

/**
    Which knot is selected, held once for everything that shows it (the curve graph, the knot
    panel): whoever selects a knot selects it here, and every follower is told. Message thread
    only.
*/
class KnotSelection
{
public:
    /** Told of every selection, by a callback; follows one selection at a time, which it keeps
        alive, and leaves it when it goes. */
    class Follower
    {
    public:
        explicit Follower (std::function<void (int)> onSelect);
        ~Follower();

        /** Leaves the selection followed so far and follows another, without being told of its
            current knot. */
        void follow (std::shared_ptr<KnotSelection> selection);

        [[nodiscard]] std::shared_ptr<KnotSelection> const& getSelection() const noexcept { return selection; }

    private:
        friend class KnotSelection;
        void leave();

        std::shared_ptr<KnotSelection> selection;
        std::function<void (int)> onSelect;

        Follower (Follower const&) = delete;
        Follower& operator= (Follower const&) = delete;
    };

    /** Knot 0 of `numKnots` selected. */
    explicit KnotSelection (int numKnots);

    [[nodiscard]] int getKnot() const noexcept { return knot; }
    [[nodiscard]] int getNumKnots() const noexcept { return numKnots; }

    /** Selects a knot and tells every follower, also when it was selected already; an index
        that is not a knot changes nothing. */
    void select (int newKnot);

private:
    int numKnots;
    int knot = 0;
    std::vector<Follower*> followers;
};
