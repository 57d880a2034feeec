#pragma once

#include <algorithm>
#include <type_traits>

namespace bristo
{

namespace detail
{
template <int value, int last, class Function>
decltype (auto) dispatchFrom (int chosen, Function& function)
{
    if constexpr (value == last)
        return function (std::integral_constant<int, value>{});
    else if (chosen == value)
        return function (std::integral_constant<int, value>{});
    else
        return dispatchFrom<value + 1, last> (chosen, function);
}
} // namespace detail

/** Calls function (std::integral_constant<int, v>{}) for v = value clamped to first..last, so
    that a count known only at run time selects a variant compiled for it. Every variant must
    return the same type.

    @code
    bristo::dispatch<1, 9> (numKnots, [&] (auto n) { process<decltype (n)::value> (io); });
    @endcode
*/
template <int first, int last, class Function>
decltype (auto) dispatch (int value, Function&& function)
{
    static_assert (first <= last, "an empty range of variants");
    return detail::dispatchFrom<first, last> (std::clamp (value, first, last), function);
}

} // namespace bristo
