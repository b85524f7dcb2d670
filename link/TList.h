// A fixed-capacity registry of object pointers, indexed by identifier.
//
// Identifiers are issued once each, from 1 upwards; slot 0 never holds an
// object, so identifier 0 (the handle None) names nothing. The registry
// never deletes an object: the commands that create and dispose of objects
// own them through it.
#pragma once

#include <new>

template <class T>
class TList {
public:
    TList() = default;

    bool New(long count) {
        if (count < 0) return false;
        T** slots = new (std::nothrow) T*[static_cast<unsigned long>(count)];
        if (slots == nullptr) return false;
        for (long i = 0; i < count; ++i) slots[i] = nullptr;
        fSlots = slots;
        fCapacity = count;
        return true;
    }

    // The new identifier, or 0 once every identifier has been issued.
    long Insert(T* object) {
        ++fCounter;
        if (fCounter >= fCapacity) {
            fCounter = fCapacity;  // full for good: identifiers are never reused
            return 0;
        }
        fSlots[fCounter] = object;
        return fCounter;
    }

    T* Remove(long id) {
        if (id < 0 || id >= fCapacity) return nullptr;
        T* object = fSlots[id];
        fSlots[id] = nullptr;
        return object;
    }

    T* Fetch(long id) const {
        if (id < 0 || id >= fCapacity) return nullptr;
        return fSlots[id];
    }

    long GetSize() const { return fCapacity; }

private:
    T** fSlots = nullptr;
    long fCapacity = 0;
    long fCounter = 0;
};
