/*
 * Keeps one process-wide host pointer and the windowless host's re-theming, which touches only the
 * view.
 */
#include "ui/conversation/conversation_host.h"

#include "ui/conversation/message_view_controller.h"

#include <atomic>
#include <stdexcept>

namespace velmor {

void NullConversationHost::updateThemesIOSSMS(SSMessageViewController& view, const QString&)
{
    view.updateiOSSMSTheme();
}

void NullConversationHost::updateThemesIOSWhatsApp(SSMessageViewController& view, const QString&)
{
    // The SMS theme comes first, in the order ConversationHost promises.
    view.updateiOSSMSTheme();
    view.updateiOSWhatsAppTheme();
}

namespace {
// Atomic, so a lookup on one thread may meet an install on another.
std::atomic<ConversationHost*> g_host{nullptr};
} // namespace

ConversationHost& conversationHost()
{
    ConversationHost* host = g_host.load();
    if (!host)
        throw std::logic_error("no conversation host installed (installConversationHost)");
    return *host;
}

ConversationHost* installConversationHost(ConversationHost* host)
{
    return g_host.exchange(host);
}

} // namespace velmor
