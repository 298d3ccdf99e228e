#pragma once
// iPhone SMS bubble rows as the cell tests build and look at them.
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/message_cell.h"

#include <QImage>
#include <QPainter>

#include <memory>

namespace velmor::kit {

// The bubble of message m, made and measured as the row generator makes it.
inline std::shared_ptr<SSMessageCellSMS> measuredSmsCell(SSMessageViewController& view, const CellControlView& table,
                                                         const TMessageRecordPtr& m, quint64 target, bool withTail)
{
    auto c = std::make_shared<SSMessageCellSMS>(view);
    c->setControlView(&table);
    c->setPaintTarget(target);
    c->setMessageRecordKey(m->Key());
    c->setWithTail(withTail);
    c->CalcPanelSize();
    return c;
}

// The row painted on white, as the table paints it, 600 points wide and top points down.
inline QImage paintedSmsRow(SSMessageCellSMS& c, double top)
{
    QImage canvas(600, int(top + c.getHeight() + 40), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    c.drawWithFrame(p, QRectF(0, top, 600, c.getHeight()));
    return canvas;
}

} // namespace velmor::kit
