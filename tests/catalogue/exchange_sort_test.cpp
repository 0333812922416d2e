// The exchange sort: ascending keys, the exact order of equal keys, and slots it must not touch.
#include "catalogue/exchange_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qx::catalogue {
namespace {

using Entries = std::vector<std::pair<float, std::string>>;

// Entries go in from slot 1 on. Slot 0 keeps its empty name and key 0, being the exchange space
// and not an entry.
Catalogue catalogueOf(const Entries& entries) {
  Catalogue c;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    c.dateKey[i + 1] = entries[i].first;
    c.nameField[i + 1] = entries[i].second;
  }
  c.entryCount = static_cast<float>(entries.size());
  return c;
}

// The count is a parameter and not entryCount, so a test can also look at slots above the
// catalogue's count.
Entries entriesOf(const Catalogue& c, std::size_t count) {
  Entries out;
  for (std::size_t i = 1; i <= count; ++i) out.emplace_back(c.dateKey[i], c.nameField[i]);
  return out;
}

// Equal keys need not keep their order. In the first case, exchanging slots 1 and 3 brings C to
// the front and carries A behind B; in the second, slots 1 and 2 are exchanged and A stays ahead
// of B. A stable sort would fail the first case.
TEST(ExchangeSort, OrdersOfEqualKeysFollowTheExchanges) {
  struct Case {
    Entries before, after;
  };
  const Case cases[] = {
      {{{2, "A"}, {2, "B"}, {1, "C"}}, {{1, "C"}, {2, "B"}, {2, "A"}}},
      {{{2, "A"}, {1, "C"}, {2, "B"}}, {{1, "C"}, {2, "A"}, {2, "B"}}},
      {{{940824, "N"}, {101, "Y2K"}, {991231, "OLD"}, {0, "NODATE"}, {940824, "M"}},
       {{0, "NODATE"}, {101, "Y2K"}, {940824, "N"}, {940824, "M"}, {991231, "OLD"}}},
      {{{3, "A"}, {2, "B"}, {1, "C"}}, {{1, "C"}, {2, "B"}, {3, "A"}}},
  };
  for (const Case& c : cases) {
    Catalogue catalogue = catalogueOf(c.before);
    sortByDate(catalogue);
    EXPECT_EQ(entriesOf(catalogue, c.after.size()), c.after);
    EXPECT_EQ(catalogue.entryCount, static_cast<float>(c.after.size()));
  }
}

TEST(ExchangeSort, SlotZeroKeepsTheOldSlotIOfTheLastExchange) {
  Catalogue catalogue = catalogueOf({{2, "A"}, {1, "C"}, {3, "D"}});
  sortByDate(catalogue);
  // The only exchange is slots 1 and 2, while slot 1 held A.
  EXPECT_EQ(catalogue.nameField[0], "A");
  EXPECT_EQ(catalogue.dateKey[0], 2.0f);
}

// Counts 0 and 1 leave no pair to compare, and with 2 the keys 5 and 7 already ascend. The key 1
// in slot 3 is the bait: a sort that looked past the count would move it forward and overwrite
// SPARE in slot 0.
TEST(ExchangeSort, LooksAtNoSlotBeyondTheCount) {
  for (float count : {0.0f, 1.0f, 2.0f}) {
    Catalogue catalogue = catalogueOf({{5, "A"}, {7, "B"}, {1, "STALE"}});
    catalogue.nameField[0] = "SPARE";
    catalogue.entryCount = count;
    sortByDate(catalogue);
    EXPECT_EQ(entriesOf(catalogue, 3), (Entries{{5, "A"}, {7, "B"}, {1, "STALE"}})) << count;
    EXPECT_EQ(catalogue.nameField[0], "SPARE") << "no exchange for a count of " << count;
  }
}

TEST(ExchangeSort, AFullCatalogueEndsAscending) {
  Catalogue catalogue;
  for (int i = 1; i <= kLastSlot; ++i) {
    // Gives 919, 838, 757 and so on. As 7919 and 1000 share no factor, the 500 keys all differ, so
    // this test has no ties.
    catalogue.dateKey[static_cast<std::size_t>(i)] = static_cast<float>((i * 7919) % 1000);
    catalogue.nameField[static_cast<std::size_t>(i)] = std::to_string(i);
  }
  // Fills the catalogue up to its last slot, so the sort has to reach slot 500 without going
  // beyond the arrays.
  catalogue.entryCount = kLastSlot;
  sortByDate(catalogue);
  // Comparing each slot with its predecessor from slot 2 on leaves out slot 0, which holds
  // exchange leftovers.
  for (std::size_t i = 2; i <= kLastSlot; ++i) ASSERT_LE(catalogue.dateKey[i - 1], catalogue.dateKey[i]) << i;
}

}  // namespace
}  // namespace qx::catalogue
