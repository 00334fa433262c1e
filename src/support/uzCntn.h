// Object containers of the engine: an array of object references that may own its objects,
// and a list kept in the order of a comparison that a derived class supplies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korvella {

// The root of the objects the containers hold.
class TObject {
public:
    virtual ~TObject() = default;
    virtual std::string ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
public:
    std::string ClassName() const override { return "TPersistent"; }
};

class TObjectList : public TPersistent {
public:
    // Capacities at or above this are refused.
    static constexpr int32_t MaxListSize = 0x1FFFFFFF;

    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    ~TObjectList() override;

    std::string ClassName() const override { return "TObjectList"; }

    TObject* GetItem(int32_t Index) const;
    TObject* operator[](int32_t Index) const { return GetItem(Index); }
    virtual void Put(int32_t Index, TObject* Object);
    virtual int32_t Add(TObject* Object);
    virtual void Insert(int32_t Index, TObject* Object);
    virtual int32_t IndexOf(TObject* Object) const;
    virtual TObject* First() const;
    virtual TObject* Last() const;
    virtual TObject* GetNeighbour(TObject* Object, bool Forward) const;
    virtual void Clear();
    virtual void FreeObject(TObject* Object);
    void FreeAll();

    int32_t Count() const { return FUsed; }
    int32_t Capacity() const { return FRoom; }
    void SetCapacity(int32_t N);
    void SetCount(int32_t N);
    bool Owning() const { return FOwning; }
    void SetOwning(bool Value) { FOwning = Value; }

protected:
    [[noreturn]] virtual void RaiseIndexError(int32_t Index) const;
    virtual void Grow();
    // Stores Object at Index without any test (the slot must exist).
    void SetSlot(int32_t Index, TObject* Object) { FSlots[Index] = Object; }

private:
    bool FOwning = true;
    std::unique_ptr<TObject*[]> FSlots;
    int32_t FUsed = 0;
    int32_t FRoom = 0;
};

// Duplicate policies of a sorted list.
enum : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class TSortedObjectList : public TObjectList {
public:
    explicit TSortedObjectList(uint8_t DupPolicy) : FDupPolicy(DupPolicy) {}
    std::string ClassName() const override { return "TSortedObjectList"; }

    // Keys are handed around as untyped pointers; by default an object is its own key.
    virtual const void* KeyOf(TObject* Object) const { return Object; }
    virtual int32_t Compare(const void* Item1, const void* Item2) const = 0;
    bool Search(const void* Key, int32_t& Index) const;

    void Put(int32_t Index, TObject* Object) override;
    int32_t Add(TObject* Object) override;
    void Insert(int32_t Index, TObject* Object) override;
    int32_t IndexOf(TObject* Object) const override;

    // Appends without keeping the order, for a list filled in one go and then put in order by
    // SortItems: one sort instead of a search and a move per item.
    void AddUnsorted(TObject* Object) { TObjectList::Add(Object); }
    // Puts every item in order at once, in the order one Add after another would have given.
    void SortItems();

    uint8_t DupPolicy() const { return FDupPolicy; }

private:
    uint8_t FDupPolicy;
};

} // namespace korvella
