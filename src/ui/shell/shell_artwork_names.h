#pragma once
// Every theme picture the window's views ask for by name, with its type. The pictures
// are our own, painted at build time by tools/artwork/paint_shell_artwork.cpp from this
// table into the resources (":/resources/<name>.<type>"); a test loads each one through
// the resource cache. Header-only so that the painter can use it.
#include <array>
#include <string_view>

namespace velmor::artwork {

struct Entry {
    std::string_view name;
    std::string_view type;
};

// Pictures of both looks: the plain name is the older look, "_ios7" the flat one.
inline constexpr std::array<std::string_view, 25> kBothLooks = {
    "b1n", "b2n", "b3n", "b1p", "b2p", "b3p", "b1s", "b2s", "b3s", "b1d", "b2d", "b3d", "r21n",
    "r22n", "r23n", "r21p", "r22p", "r23p", "r21d", "r22d", "r23d", "a1n", "a1p", "panelbacktop", "panelbackbottom",
};

// Pictures of the history list, only in the flat look.
inline constexpr std::array<std::string_view, 11> kFlatOnly = {
    "indexback1", "indexback2", "indexback3", "indexdeletebubble1", "indexdeletebubble2", "r11n",
    "r12n",       "r13n",       "r11p",       "r12p",               "r13p",
};

// Row icons of the history list (png), selected and not selected ("N").
inline constexpr std::array<std::string_view, 10> kRowIcons = {
    "TREEVIEWPANELIPHONE15X",  "TREEVIEWPANELIPHONEN15X",  "TREEVIEWPANELFAST15X",     "TREEVIEWPANELFASTN15X",
    "TREEVIEWPANELITUNES15X",  "TREEVIEWPANELITUNESN15X",  "TREEVIEWPANELARCHIVE15X",  "TREEVIEWPANELARCHIVEN15X",
    "TREEVIEWPANELFACEBOOK15X", "TREEVIEWPANELFACEBOOKN15X",
};

// Other png pictures: the alerts' warning icon.
inline constexpr std::array<std::string_view, 1> kOtherPng = {"warning2x"};

// The bubble copy popup, normal and pressed, in both looks.
inline constexpr std::array<std::string_view, 4> kCopyPopup = {"copyn", "copyp", "saven", "savep"};

// Printed pages: the header's logo and the one-point grey rule under it (png).
inline constexpr std::array<std::string_view, 2> kPagePng = {"logo.x6", "gray"};

// Hand-written SVG icons of src/resources/icons (the busy overlay's notices).
// The Facebook guide's tab and state icons.
inline constexpr std::array<std::string_view, 5> kSvgIcons = {"exclamation-triangle-fill-yellow",
                                                              "exclamation-triangle-fill", "facebookselect",
                                                              "messengerselect", "exclamation-circle-fill"};

// The Facebook guide's page pictures (png): schematic drawings of the site's pages.
inline constexpr std::array<std::string_view, 14> kFacebookGuidePages = {
    "facebooklogin15x",
    "facebookmessengerdownloadyourinformation215x",
    "facebookmessengerdownloadyourinformation315x",
    "facebookmessengerdownloadmessages115x",
    "facebookmessengerdownloadmessages215x",
    "facebookmessengerdownloadmessages315x",
    "facebookmessengerdownloadmessages415x",
    "facebookmessengerdownloadmessages15x",
    "facebookmessengerdownloadencryptedmessages115x",
    "facebookmessengerdownloadencryptedmessages215x",
    "facebookmessengerdownloadencryptedmessages315x",
    "facebookmessengerdownloadencryptedmessages415x",
    "facebookmessengerdownloadencryptedmessages615x",
    "facebookmessengerdownloadencryptedmessages715x",
};

inline constexpr std::string_view kFlatSuffix = "_ios7";

} // namespace velmor::artwork
