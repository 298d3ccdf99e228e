#pragma once
// The empty Messenger database kept among the application's resources: "fbm.zip" holding
// "fbm.db", made by the build from src/resources/messenger/fbm.sql and protected by a
// fixed passphrase that the build tool and the application share through this header.

namespace velmor {

inline constexpr const char kMessengerTemplatePassphrase[] = "Vm5Tq8Rk2Lx7Pw4Nc9Hd";
static_assert(sizeof kMessengerTemplatePassphrase == 21, "the template passphrase has 20 characters");

// The resource path of the template ZIP.
inline constexpr const char kMessengerTemplateResource[] = ":/resources/fbm.zip";

} // namespace velmor
