// The participants panel's rows: the group mark's column holds its word whole at every
// panel width, beside the name and address columns.
#include "ui/shell/contact_list_view.h"
#include "ui/shell/shell_fonts.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(ParticipantsPanel, TheGroupMarkColumnHoldsItsWordWhole)
{
    const QFont font = systemFont(12);
    const double word = QFontMetricsF(font).horizontalAdvance(QStringLiteral("Removed"));
    for (int width : {420, 300, 240}) {
        const QRect frame(0, 36, width, ContactListGridModel::kRowHeight);
        const QList<QRectF> columns = ContactListGridModel::columnRects(frame, font);
        ASSERT_EQ(columns.size(), 3);
        EXPECT_GE(columns[2].width(), word) << width;
        EXPECT_LE(columns[2].right(), frame.right() + 1) << width;
        EXPECT_LE(columns[0].right(), columns[1].left()) << width;
        EXPECT_LE(columns[1].right(), columns[2].left()) << width;
        EXPECT_DOUBLE_EQ(columns[0].width(), columns[1].width()) << "name and address share the rest";
    }
}

} // namespace
} // namespace velmor
