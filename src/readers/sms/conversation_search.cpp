/*
 * Walks the normal conversation list once and files a hit for each conversation that at least one
 * term matches, trying the display name first, then each participant's addresses and contact.
 */
#include "readers/sms/conversation_search.h"

#include "model/message_manager.h"
#include "model/search_result.h"

namespace velmor {

namespace {

// The term must not be empty: every string contains the empty one, so each contact would match.
bool contactMatches(const TMessagePersonRecord& person, const QString& term)
{
    // Pointers avoid copying the strings; the accessors must return references for this, not
    // temporaries.
    for (const QString* field : {&person.FirstName(), &person.LastName(), &person.FullName(), &person.NickName(),
                                 &person.Organization(), &person.Department()}) {
        if (field->contains(term, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool conversationMatches(const TMessageIndexRecord& conversation, const QStringList& terms)
{
    for (const QString& term : terms) {
        if (!term.isEmpty() && conversation.DisplayName().contains(term, Qt::CaseInsensitive))
            return true;
    }
    for (const TMessageAccountRecordPtr& participant : conversation.MessageAccountRecordDictionary()) {
        for (const QString& term : terms) {
            if (term.isEmpty())
                continue;
            for (const QString& address : participant->Addresses()) {
                if (address.contains(term))
                    return true;
            }
            // A participant without a matched contact is searched by address alone.
            if (participant->ABPersonRecord() && contactMatches(*participant->ABPersonRecord(), term))
                return true;
        }
    }
    return false;
}

} // namespace

bool SearchContact(MessageManager& store, const QStringList& terms, SearchResultDictionary& results)
{
    results.clear();
    const MessageRecordDictionary& messages = store.GetMessageRecordList(MessageDBTypeNormal);
    for (const TMessageIndexRecordPtr& conversation : store.GetMessageIndexList(MessageDBTypeNormal)) {
        // A listed conversation has status 1 and may hold no messages yet, so a count of 0 must
        // not drop it; after the on-demand read the status is 0 and the count decides.
        if (conversation->ReadMessageStatus() != 1 && conversation->GetMessageCounts(MessageTypeMaskAll) == 0)
            continue;
        if (conversationMatches(*conversation, terms))
            results.addConversationHit(conversation->Key(), double(conversation->GetUnixTime(messages)));
    }
    // True also when nothing matched; only results tells the two apart.
    return true;
}

} // namespace velmor
