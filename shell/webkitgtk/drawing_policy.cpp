/*
 * Grants compositing and a clear background together, only to transparent square pages.
 */
#include "drawing_policy.hpp"

namespace shell::overlay {

Drawing drawing_for(bool transparent, Shape shape) {
    const bool translucent = transparent && shape == Shape::square;
    return {translucent, translucent};
}

}  // namespace shell::overlay
