#pragma once
// Where the top-level window goes on a monitor of a given DPI.

#include "platform/platform.h"

// 96 DPI is a scale of 1.
double scaleForDpi(unsigned dpi);

// Origin and size multiplied by the scale, each truncated to an integer.
platform::Rect scaledWindowFrame(const platform::Point& origin, const platform::Size& size, unsigned dpi);
