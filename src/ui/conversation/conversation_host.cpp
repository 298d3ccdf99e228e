#include "ui/conversation/conversation_host.h"

#include "ui/conversation/message_view_controller.h"

#include <atomic>

namespace velmor {

void ConversationHost::updateThemesIOSSMS(SSMessageViewController& view, const QString& theme)
{
    view.updateiOSSMSTheme();
}

void ConversationHost::updateThemesIOSWhatsApp(SSMessageViewController& view, const QString& theme)
{
    view.updateiOSSMSTheme();
    view.updateiOSWhatsAppTheme();
}

namespace {
ConversationHost g_defaultHost;
std::atomic<ConversationHost*> g_host{nullptr};
} // namespace

ConversationHost& conversationHost()
{
    ConversationHost* host = g_host.load();
    return host ? *host : g_defaultHost;
}

ConversationHost* installConversationHost(ConversationHost* host)
{
    return g_host.exchange(host);
}

} // namespace velmor
