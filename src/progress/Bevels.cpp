#include "Bevels.h"

#include <QPainter>
#include <qdrawutil.h>

namespace advrestore {

void Bevels::paint(QWidget* widget) const
{
    QPainter painter(widget);
    QRect edge = widget->rect();
    if (singleBorder) {
        painter.setPen(widget->palette().color(QPalette::WindowText));
        painter.drawRect(edge.adjusted(0, 0, -1, -1));
        edge.adjust(1, 1, -1, -1);
    }
    qDrawShadePanel(&painter, edge, widget->palette(), outer == Bevel::Lowered, 1);
    qDrawShadePanel(&painter, edge.adjusted(1, 1, -1, -1), widget->palette(), inner == Bevel::Lowered, 1);
}

} // namespace advrestore
