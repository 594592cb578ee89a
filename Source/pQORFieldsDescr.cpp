/*
 * Allocates column descriptors on the heap and frees them together in Clear, which the destructor
 * also uses.
 */
#include "pQORFieldsDescr.h"

#include "Exceptions.h"
#include <string>

TQORFieldDescrList::~TQORFieldDescrList()
{
    Clear();
}

TQORFieldDescr* TQORFieldDescrList::Add(uint16_t SQLType, int16_t Scale, int16_t Size, bool Nullable, bool IsDBKey,
                                        bool IsLongString, uint8_t Kind)
{
    auto* descr = new TQORFieldDescr();
    descr->SQLType = SQLType;
    descr->Scale = Scale;
    descr->Size = Size;
    descr->Nullable = Nullable;
    descr->IsDBKey = IsDBKey;
    descr->IsLongString = IsLongString;
    descr->Kind = Kind;
    // The vector holds pointers, so a descriptor handed out stays where it is while more are
    // added; it dangles once Clear has run.
    FItems.push_back(descr);
    return descr;
}

void TQORFieldDescrList::Clear()
{
    for (TQORFieldDescr* descr : FItems)
        delete descr;
    FItems.clear();
}

void TQORFieldDescrList::RaiseIndexError(int Index)
{
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}
