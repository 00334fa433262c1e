/*
 * Tests the object lists: TObjectList's growth steps, error messages that carry the bad index,
 * insertion and neighbour lookup, and which calls free owned objects, then TSortedObjectList's
 * duplicate policies. Tracked bumps a shared counter when destroyed, so freeing is counted rather
 * than assumed, and KeyedList orders items by Key. Lists that hold stack objects are set not to
 * own them.
 */
#include "support/Exceptions.h"
#include "support/uzCntn.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvella;

namespace {

// An object that reports its own destruction.
struct Tracked : TObject {
    explicit Tracked(int key, int* freed = nullptr) : Key(key), Freed(freed) {}
    ~Tracked() override {
        if (Freed) ++*Freed;
    }
    std::string ClassName() const override { return "Tracked"; }
    int Key;
    int* Freed;
};

struct KeyedList : TSortedObjectList {
    using TSortedObjectList::TSortedObjectList;
    int32_t Compare(const void* a, const void* b) const override {
        int ka = static_cast<const Tracked*>(a)->Key;
        int kb = static_cast<const Tracked*>(b)->Key;
        return ka < kb ? -1 : ka > kb ? 1 : 0;
    }
};

// Only EListError is caught; any other exception leaves the test, and a call that raises nothing
// yields a text no expected message equals.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EListError& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

} // namespace

TEST(ObjectList, GrowsAlongTheSquareRootSequence) {
    TObjectList list;
    list.SetOwning(false);
    std::vector<int32_t> capacities;
    Tracked t(0);
    // Capacity changes only when an Add finds the list full, so each recorded value is one growth
    // step; 70 adds pass 68 and end at 76.
    for (int i = 0; i < 70; ++i) {
        int32_t before = list.Capacity();
        list.Add(&t);
        if (list.Capacity() != before) capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 16, 20, 24, 29, 34, 40, 46, 53, 60, 68, 76}));

    TObjectList seventeen;
    seventeen.SetOwning(false);
    for (int i = 0; i < 17; ++i)
        seventeen.Add(&t);
    // Seventeen items overflow 16 and take the next step, 20, not a doubling to 32.
    EXPECT_EQ(seventeen.Capacity(), 20);
}

TEST(ObjectList, IndexErrorsCarryTheOffendingValueAndLeaveTheListAlone) {
    TObjectList list;
    list.SetOwning(false);
    Tracked a(1), b(2);
    list.Add(&a);
    struct Case {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { list.GetItem(1); }, "List index out of bounds (1)"},
        {[&] { list.GetItem(-1); }, "List index out of bounds (-1)"},
        {[&] { list.Put(5, &b); }, "List index out of bounds (5)"},
        {[&] { list.Insert(2, &b); }, "List index out of bounds (2)"},
        {[&] { list.SetCapacity(0); }, "List index out of bounds (0)"},
        {[&] { list.SetCapacity(0x1FFFFFFF); }, "List index out of bounds (536870911)"},
        {[&] { list.SetCount(-3); }, "List index out of bounds (-3)"},
        {[&] { list.GetNeighbour(&b, true); }, "tObject Tracked not in item list"},
    };
    // Every case must raise and leave the single item in place; SetCapacity(0) fails because it is
    // below the count of one.
    for (auto& c : cases)
        EXPECT_EQ(messageOf(c.call), c.message);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetItem(0), &a);

    TObjectList empty;
    // On an empty list First reports index 0 and Last reports Count() - 1, that is -1.
    EXPECT_EQ(messageOf([&] { empty.First(); }), "List index out of bounds (0)");
    EXPECT_EQ(messageOf([&] { empty.Last(); }), "List index out of bounds (-1)");
}

TEST(ObjectList, InsertNeighboursAndCount) {
    TObjectList list;
    list.SetOwning(false);
    Tracked a(1), b(2), c(3);
    list.Add(&a);
    list.Insert(1, &c); // at the count: appends
    list.Insert(1, &b);
    EXPECT_EQ(list.IndexOf(&b), 1);
    EXPECT_EQ(list.GetNeighbour(&c, true), nullptr);
    EXPECT_EQ(list.GetNeighbour(&a, false), nullptr);
    EXPECT_EQ(list.GetNeighbour(&a, true), &b);
    // A null reference starts from outside the list: forward gives the first item, backward the
    // last.
    EXPECT_EQ(list.GetNeighbour(nullptr, false), &c);
    EXPECT_EQ(list.GetNeighbour(nullptr, true), &a);

    TObjectList ten;
    // SetCount grows an empty list to exactly ten null slots, with capacity matching rather than
    // taking a growth step.
    ten.SetCount(10);
    EXPECT_EQ(ten.Count(), 10);
    EXPECT_EQ(ten.Capacity(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ten.GetItem(i), nullptr);
}

TEST(ObjectList, ClearKeepsObjectsFreeAllAndDestructionFreeThem) {
    int freed = 0;
    auto* a = new Tracked(1, &freed);
    auto* b = new Tracked(2, &freed);
    {
        TObjectList list;
        list.Add(a);
        list.Add(b);
        // Clear drops the references without deleting them, though this list owns them, and gives
        // back the storage.
        list.Clear();
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(list.Capacity(), 0);
        list.Add(a);
        // FreeAll deletes a, which the list held again after Clear.
        list.FreeAll();
        EXPECT_EQ(freed, 1);
        list.Add(b);
    } // an owning list frees what it holds
    EXPECT_EQ(freed, 2);

    Tracked c(3, &freed);
    {
        TObjectList borrowed;
        borrowed.SetOwning(false);
        borrowed.Add(&c);
    }
    EXPECT_EQ(freed, 2);
}

TEST(SortedObjectList, DuplicatePolicies) {
    int freed = 0;
    {
        KeyedList ignore(dupIgnore);
        ignore.Add(new Tracked(1, &freed));
        int dupFreed = 0;
        auto* dup = new Tracked(1, &dupFreed);
        // Under dupIgnore the duplicate is neither stored nor owned, so the test deletes it
        // itself.
        ignore.Add(dup);
        EXPECT_EQ(ignore.Count(), 1);
        EXPECT_EQ(dupFreed, 0); // not taken, not freed
        EXPECT_NE(ignore.GetItem(0), dup);
        delete dup;
    }
    EXPECT_EQ(freed, 1);

    KeyedList error(dupError);
    error.Add(new Tracked(1));
    Tracked dup(1);
    EXPECT_EQ(messageOf([&] { error.Add(&dup); }), "Duplicate Object index");
    EXPECT_EQ(error.Count(), 1);
    // Put is refused in a sorted list even for a slot that exists.
    EXPECT_EQ(messageOf([&] { error.Put(0, &dup); }), "Cannot <Put> an Object in a sorted list!");

    KeyedList accept(dupAccept);
    accept.SetOwning(false);
    Tracked k1(1), k2a(2), k2b(2), k3(3), k2new(2);
    for (TObject* o : {static_cast<TObject*>(&k3), static_cast<TObject*>(&k2a),
                       static_cast<TObject*>(&k1), static_cast<TObject*>(&k2b)})
        accept.Add(o);
    accept.Add(&k2new);
    EXPECT_EQ(accept.GetItem(1), &k2new); // lands before the equal keys
    // IndexOf finds by key, so k2a and k2b both report the first index that holds key 2.
    EXPECT_EQ(accept.IndexOf(&k2a), 1);
    EXPECT_EQ(accept.IndexOf(&k2b), 1);
    std::vector<int> keys;
    for (int i = 0; i < accept.Count(); ++i)
        keys.push_back(static_cast<Tracked*>(accept[i])->Key);
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 2, 2, 3}));
    Tracked k9(9);
    EXPECT_EQ(accept.IndexOf(&k9), -1);
    int32_t place = -1;
    EXPECT_FALSE(accept.Search(&k9, place));
    // A missing key gives false, with place set where it would be inserted: after all five items.
    EXPECT_EQ(place, 5);
}
