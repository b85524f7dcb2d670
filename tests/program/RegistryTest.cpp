// The object registry: identifiers issued once each, from 1 to capacity - 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "TList.h"

namespace {

struct Item {
    int tag;
};

// A registry never frees its slots (the program's two live until exit), so
// the test registries stay in static storage, reachable for the leak checker.
TList<Item> gRegistries[256];  // room for repeated runs
int gRegistriesUsed = 0;

TList<Item>& NewRegistry() {
    if (gRegistriesUsed == 256) std::abort();
    return gRegistries[gRegistriesUsed++];
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registry.New(1024));
        items.resize(1100);
        for (size_t i = 0; i < items.size(); ++i) items[i].tag = static_cast<int>(i);
    }

    void Fill() {
        for (long id = 1; id <= 1023; ++id) ASSERT_EQ(registry.Insert(&items[id]), id);
    }

    TList<Item>& registry = NewRegistry();
    std::vector<Item> items;
};

TEST_F(RegistryTest, IssuesIdentifiersInOrderUntilFullAndStaysFull) {
    EXPECT_EQ(registry.Fetch(0), nullptr);
    Fill();
    EXPECT_EQ(registry.Insert(&items[1024]), 0);
    EXPECT_EQ(registry.Insert(&items[1025]), 0);

    // Removals free slots, but identifiers are never issued twice.
    EXPECT_EQ(registry.Remove(5), &items[5]);
    EXPECT_EQ(registry.Remove(1023), &items[1023]);
    EXPECT_EQ(registry.Insert(&items[1026]), 0);
    EXPECT_EQ(registry.Fetch(5), nullptr);
    EXPECT_EQ(registry.Fetch(1023), nullptr);
    EXPECT_EQ(registry.Fetch(0), nullptr);
}

TEST_F(RegistryTest, FetchStillFindsEveryObjectAfterFull) {
    Fill();
    EXPECT_EQ(registry.Insert(&items[1024]), 0);
    for (long id = 1; id <= 1023; ++id) EXPECT_EQ(registry.Fetch(id), &items[id]) << id;
    EXPECT_EQ(registry.GetSize(), 1024);
}

TEST_F(RegistryTest, RemovedIdentifierAnswersNullAndIsNotReissued) {
    EXPECT_EQ(registry.Insert(&items[1]), 1);
    EXPECT_EQ(registry.Insert(&items[2]), 2);
    EXPECT_EQ(registry.Remove(1), &items[1]);
    EXPECT_EQ(registry.Fetch(1), nullptr);
    EXPECT_EQ(registry.Remove(1), nullptr);
    EXPECT_EQ(registry.Insert(&items[3]), 3);
    EXPECT_EQ(registry.Fetch(2), &items[2]);
}

TEST_F(RegistryTest, IdentifiersOutsideTheSlotsAnswerNullAndChangeNothing) {
    Fill();
    const long outside[] = {-1, -1024, 1024, 1025, 1L << 30, -(1L << 30)};
    for (long id : outside) {
        EXPECT_EQ(registry.Fetch(id), nullptr) << id;
        EXPECT_EQ(registry.Remove(id), nullptr) << id;
    }
    for (long id = 1; id <= 1023; ++id) ASSERT_EQ(registry.Fetch(id), &items[id]) << id;
    EXPECT_EQ(registry.GetSize(), 1024);
}

TEST(RegistryWithoutSlots, InsertAnswersZeroAndLookupsAnswerNull) {
    TList<Item>& registry = NewRegistry();
    Item item{7};
    EXPECT_EQ(registry.GetSize(), 0);
    EXPECT_EQ(registry.Insert(&item), 0);
    EXPECT_EQ(registry.Insert(&item), 0);
    EXPECT_EQ(registry.Fetch(0), nullptr);
    EXPECT_EQ(registry.Fetch(1), nullptr);
    EXPECT_EQ(registry.Remove(1), nullptr);

    // Refused insertions before New leave no trace: issuing starts at 1.
    ASSERT_TRUE(registry.New(4));
    EXPECT_EQ(registry.Insert(&item), 1);
}

}  // namespace
