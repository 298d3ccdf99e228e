#pragma once
// The conversation search of the search panel: conversations of a store's normal list
// whose name, participants' addresses or matched contacts contain a term.
#include <QStringList>

namespace velmor {

class MessageManager;
class SearchResultDictionary;

// SearchContact: empties results, then adds one hit {"messageindexrecordkey",
// "unixtime"} per matching conversation. Only conversations with a displayable message,
// or listed ones whose messages are read on demand, are searched. Names and contact
// fields match ignoring case, addresses as typed; an empty term matches nothing.
bool SearchContact(MessageManager& store, const QStringList& terms, SearchResultDictionary& results);

} // namespace velmor
