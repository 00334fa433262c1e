/*
 * A growable list of object pointers, which deletes its items when it owns them, and a sorted list
 * kept in key order. Sorted insertion asks Search for the place and whether the key is already
 * there; the duplicate policy then adds, drops or refuses an equal item, and Put is refused.
 */
#include "support/uzCntn.h"

#include "support/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace korvella {

TObjectList::~TObjectList() {
    FreeAll();
    Clear();
}

void TObjectList::RaiseIndexError(int32_t Index) const {
    throw EListError(Format("List index out of bounds (%d)", Index));
}

// Grows by 4 up to 4 slots, by 8 up to 8, then by the rounded square root: 0 becomes 4, 16 becomes
// 20, 100 becomes 110.
void TObjectList::Grow() {
    int32_t delta;
    if (FRoom <= 4)
        delta = 4;
    else if (FRoom <= 8)
        delta = 8;
    else
        delta = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(FRoom))));
    SetCapacity(FRoom + delta);
}

void TObjectList::SetCapacity(int32_t N) {
    if (N == FRoom) return;
    if (N < FUsed || N >= MaxListSize) RaiseIndexError(N);
    std::unique_ptr<TObject*[]> slots;
    if (N > 0) {
        // A failed allocation becomes EOutOfMemory; only the FUsed pointers in use are copied, and
        // N of 0 just frees the slots.
        slots.reset(new (std::nothrow) TObject*[static_cast<size_t>(N)]);
        if (!slots) throw EOutOfMemory("Out of memory");
        if (FUsed > 0)
            std::memcpy(slots.get(), FSlots.get(), static_cast<size_t>(FUsed) * sizeof(TObject*));
    }
    FSlots = std::move(slots);
    FRoom = N;
}

void TObjectList::SetCount(int32_t N) {
    if (N < 0 || N >= MaxListSize) RaiseIndexError(N);
    if (N > FRoom) SetCapacity(N);
    // Only slots past the old count are set to null; lowering the count frees nothing the dropped
    // slots point to.
    for (int32_t i = FUsed; i < N; ++i)
        FSlots[i] = nullptr;
    FUsed = N;
}

TObject* TObjectList::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= FUsed) RaiseIndexError(Index);
    return FSlots[Index];
}

void TObjectList::Put(int32_t Index, TObject* Object) {
    if (Index < 0 || Index >= FUsed) RaiseIndexError(Index);
    FSlots[Index] = Object;
}

int32_t TObjectList::Add(TObject* Object) {
    if (FUsed == FRoom) Grow();
    FSlots[FUsed] = Object;
    return FUsed++;
}

void TObjectList::Insert(int32_t Index, TObject* Object) {
    if (Index < 0 || Index > FUsed) RaiseIndexError(Index);
    if (FUsed == FRoom) Grow();
    // Moves the tail up one slot; memmove, as the ranges overlap.
    if (Index < FUsed)
        std::memmove(&FSlots[Index + 1], &FSlots[Index],
                     static_cast<size_t>(FUsed - Index) * sizeof(TObject*));
    FSlots[Index] = Object;
    ++FUsed;
}

int32_t TObjectList::IndexOf(TObject* Object) const {
    for (int32_t i = 0; i < FUsed; ++i)
        if (FSlots[i] == Object) return i;
    return -1;
}

TObject* TObjectList::First() const {
    return GetItem(0);
}

TObject* TObjectList::Last() const {
    return GetItem(FUsed - 1);
}

TObject* TObjectList::GetNeighbour(TObject* Object, bool Forward) const {
    // A null Object starts from either end, raising the index error on an empty list; past either
    // end the neighbour is null.
    if (Object == nullptr) return Forward ? First() : Last();
    int32_t i = IndexOf(Object);
    if (i == -1)
        throw EListError(Format("tObject %s not in item list", Object->ClassName().c_str()));
    i += Forward ? 1 : -1;
    if (i < 0 || i >= FUsed) return nullptr;
    return FSlots[i];
}

void TObjectList::Clear() {
    FSlots.reset();
    FUsed = 0;
    FRoom = 0;
}

void TObjectList::FreeObject(TObject* Object) {
    if (FOwning) delete Object;
}

void TObjectList::FreeAll() {
    for (int32_t i = 0; i < FUsed; ++i)
        FreeObject(FSlots[i]);
    Clear();
}

bool TSortedObjectList::Search(const void* Key, int32_t& Index) const {
    bool found = false;
    int32_t lo = 0;
    int32_t hi = Count() - 1;
    while (lo <= hi) {
        int32_t mid = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
        int32_t c = Compare(KeyOf(GetItem(mid)), Key);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            // Under dupAccept the search goes on leftward and ends on the first equal item;
            // otherwise lo = mid ends it on the equal item met, so keys 3,3,3 give 1, not 0.
            if (c == 0) {
                found = true;
                if (FDupPolicy != dupAccept) lo = mid;
            }
        }
    }
    // With no match lo is where Key belongs: key 4 in 1,3,5 gives 2.
    Index = lo;
    return found;
}

void TSortedObjectList::Put(int32_t, TObject*) {
    throw EListError("Cannot <Put> an Object in a sorted list!");
}

int32_t TSortedObjectList::Add(TObject* Object) {
    // The index is ignored: Insert places the object by its key.
    Insert(0, Object);
    return 0;
}

void TSortedObjectList::Insert(int32_t, TObject* Object) {
    int32_t place = 0;
    if (Search(KeyOf(Object), place)) {
        if (FDupPolicy == dupIgnore) return;
        if (FDupPolicy == dupError) throw EListError("Duplicate Object index");
    }
    // Under dupAccept an equal key is placed before the items already equal to it, at the index
    // Search gave.
    TObjectList::Insert(place, Object);
}

int32_t TSortedObjectList::IndexOf(TObject* Object) const {
    int32_t place = 0;
    return Search(KeyOf(Object), place) ? place : -1;
}

void TSortedObjectList::SortItems() {
    std::vector<std::pair<TObject*, int32_t>> items(static_cast<size_t>(Count()));
    for (int32_t i = 0; i < Count(); ++i)
        items[static_cast<size_t>(i)] = {GetItem(i), i};
    // The order Add would have given, one item after another: equal items of a list that
    // accepts them go before the ones added earlier; items the comparison puts before each
    // other either way stay in the order they were added.
    const bool laterFirst = FDupPolicy == dupAccept;
    const auto before = [this, laterFirst](const auto& a, const auto& b) {
        const int32_t ab = Compare(KeyOf(a.first), KeyOf(b.first));
        // With dupAccept, equal items added at 0 and 1 sort as 1 then 0.
        if (ab == 0) return laterFirst ? a.second > b.second : a.second < b.second;
        const int32_t ba = Compare(KeyOf(b.first), KeyOf(a.first));
        // When each is put after the other, the later added goes first.
        if ((ab < 0) == (ba < 0)) return ab < 0 ? a.second < b.second : a.second > b.second;
        return ab < 0;
    };
    // Most lists come in order already (a directory lists its entries where they lie): one
    // pass over neighbours then spares the sort and its comparisons of items far apart.
    if (std::is_sorted(items.begin(), items.end(), before)) return;
    std::sort(items.begin(), items.end(), before);
    for (int32_t i = 0; i < Count(); ++i)
        SetSlot(i, items[static_cast<size_t>(i)].first);
}

} // namespace korvella
