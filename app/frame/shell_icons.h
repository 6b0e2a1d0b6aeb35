#pragma once
// The shell's own icons, drawn as simple vector marks in one colour: the
// tabs (outlined, filled when selected) and the offline strip's cloud.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include "shell_tabs.h"

class QPainter;

void paintTabIcon(QPainter& painter, ShellTab tab, const QRectF& rect, const QColor& color, bool selected);
QIcon tabIcon(ShellTab tab, const QColor& color, bool selected, int size = 24);

// A cloud with a stroke through it. Painted on a transparent picture: the
// stroke cuts a gap into the cloud.
void paintCloudOff(QPainter& painter, const QRectF& rect, const QColor& color);
QPixmap cloudOffPixmap(const QColor& color, int size, qreal devicePixelRatio = 1.0);
