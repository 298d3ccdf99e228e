// Every picture the conversation view and its cells ask for by name is in the bundle.
#include "model/common_controller.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// The table of resource names the view and the cells use, by type.
QStringList bubbleBitmaps()
{
    QStringList names;
    for (const char* set : {"i%1%2", "o%1%2", "o%1%2_i"})
        for (const char* state : {"n", "p", "ep", "s"})
            for (int part = 1; part <= 9; ++part)
                names << QString::fromLatin1(set).arg(part).arg(QLatin1String(state));
    names << "ecn" << "ecs" << "el" << "backe";
    // The conversation list's rows (the flat look's row backgrounds belong to the window).
    names << "indexback1" << "indexback2" << "indexarrow1" << "indexarrow2" << "indexarrow1_ios7"
          << "indexarrow2_ios7";
    return names;
}

QStringList pngs()
{
    QStringList names{"SMSBACKMASK", "whatsappblue", "whatsapppurple", "whatsappyellow", "whatsappcontactarrow2x"};
    // Default pictures of contacts and groups in the conversation list.
    names << "smscontact1.2x" << "smscontact2.2x" << "smscontact3.2x" << "whatsappcontact2x" << "whatsappgroup2x"
          << "GROUPMSG";
    for (const char* kind : {"heart", "liked", "disliked", "laughed", "emphasized", "questioned"})
        for (const char* side : {"in", "out"})
            names << QStringLiteral("AssociateMessage") + QLatin1String(kind) + QLatin1String(side) + QStringLiteral("6x");
    // The WhatsApp bubble: its picture look, the quote kinds (twice their drawn size) and
    // the content pictures.
    names << "whatsappin" << "whatsappout" << "whatsapparrowin" << "whatsapparrowout" << "whatsappreplyin"
          << "whatsappreplyout" << "whatsappcontact22x" << "whatsappunknownlocation" << "whatsappbubblemask";
    for (const char* kind : {"photo", "contact", "location", "livelocation", "doc", "audio", "video"})
        names << QStringLiteral("whatsappreply") + QLatin1String(kind) + QStringLiteral("2x");
    return names;
}

// The SVG icons of the WhatsApp bubble.
QStringList whatsappSvgs()
{
    return {"check2", "check2-all", "check2-all-blue", "stopwatch", "exclamation-circle-fill", "star-fill",
            "play-fill", "arect-c8c8c8", "circle-64b1f8", "circle-c8c8c8", "circle-music", "music-note-beamed",
            "circle-ffffff", "circle-effae9", "link-out", "play-circle-fill", "chevron-right", "file", "clock-fill",
            "camera-video-fill-in", "camera-video-fill-out", "camera-video-fill-in-missed", "telephone-inbound-fill",
            "telephone-outbound-fill"};
}

TEST(ConversationArtwork, EveryNamedPictureLoadsThroughTheResourceCache)
{
    auto& cache = commonController::sharedInstance();
    const QStringList bitmaps = bubbleBitmaps();
    EXPECT_EQ(bitmaps.size(), 118);
    for (const QString& name : bitmaps)
        EXPECT_FALSE(cache.getResourceByName(name, "bmp").isNull()) << name.toStdString();
    for (const QString& name : pngs())
        EXPECT_FALSE(cache.getResourceByName(name, "png").isNull()) << name.toStdString();
    for (const char* name : {"exclamation-circle", "telephone-inbound-fill-missed", "camera-video-fill-in-missed",
                             "document", "safari.fill"})
        EXPECT_FALSE(cache.getResourceByName(name, QSizeF(20, 20), "svg").isNull()) << name;
    for (const QString& name : whatsappSvgs())
        EXPECT_FALSE(cache.getResourceByName(name, QSizeF(20, 20), "svg").isNull()) << name.toStdString();
    // The bubbles hold two bands (cut at even sizes), the reply boxes three (odd widths).
    EXPECT_EQ(cache.getResourceByName("whatsappin", "png").height() % 2, 0);
    EXPECT_EQ(cache.getResourceByName("whatsappreplyin", "png").height() % 3, 0);
    EXPECT_EQ(cache.getResourceByName("whatsappreplyin", "png").width() % 2, 1);
    // The notice boxes hold four equal bands.
    EXPECT_EQ(cache.getResourceByName("whatsappblue", "png").height() % 4, 0);
}

} // namespace
} // namespace velmor
