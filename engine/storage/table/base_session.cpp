// The named objects every session keeps.
#include "engine/storage/table/base_session.h"

#include <algorithm>

#include "engine/storage/table/meta_object_defs.h"

namespace vex {

// Holds a session's named objects in one owning list, searched from the front by object ID or by
// name. SetObject finds the holder of the new object's key, erases it and then appends the new
// object at the end. Pointers returned by the lookups belong to the list and die when their object
// is replaced or deleted.
void TVexBaseSession::SetObject(std::unique_ptr<TVexSessionNamedObject> namedObject) {
    TVexSessionNamedObject* old = namedObject->FObjectID == -1
                                      ? GetObjectByName(namedObject->FName)
                                      : GetObjectByID(namedObject->FObjectID);
    // Comparing addresses removes just the object found, even if another one has an equal key.
    if (old != nullptr)
        std::erase_if(FSessionNamedObjectList, [old](const auto& p) { return p.get() == old; });
    FSessionNamedObjectList.push_back(std::move(namedObject));
}

TVexSessionNamedObject* TVexBaseSession::GetObjectByName(std::string_view name) {
    for (const auto& p : FSessionNamedObjectList)
        if (SameName(p->FName, name)) return p.get();
    return nullptr;
}

TVexSessionNamedObject* TVexBaseSession::GetObjectByID(int32_t objectID) {
    for (const auto& p : FSessionNamedObjectList)
        if (p->FObjectID == objectID) return p.get();
    return nullptr;
}

void TVexBaseSession::DeleteObject(int32_t objectID) {
    TVexSessionNamedObject* old = GetObjectByID(objectID);
    // An unknown ID leaves the list as it was.
    if (old != nullptr)
        std::erase_if(FSessionNamedObjectList, [old](const auto& p) { return p.get() == old; });
}

}  // namespace vex
