/*
 * Scales a window's frame by DPI; at 120 DPI an origin of 10 and a width of 10 give left 12, width
 * 12 and right 24.
 */
#include "window_geometry.h"

double scaleForDpi(unsigned dpi) { return dpi / 96.0; }

platform::Rect scaledWindowFrame(const platform::Point& origin, const platform::Size& size, unsigned dpi)
{
    const double scale = scaleForDpi(dpi);
    const int left = static_cast<int>(origin.x * scale);
    const int top = static_cast<int>(origin.y * scale);
    const int width = static_cast<int>(size.width * scale);
    const int height = static_cast<int>(size.height * scale);
    return platform::Rect{left, top, left + width, top + height};
}
