/*
 * Checks the list reading functions on lists that TestArea links by hand, which lets a test
 * present intact and damaged links alike. A position resolves only while the item at its offset
 * carries the same value in This. Two ways of walking are covered: ListGetFirstPosition with
 * ListGetAtMoveNext, where the position runs one item ahead, and ListGetFirst with ListGetNext,
 * where it stays on the item just returned.
 */
#include "ListMgr.h"
#include "SharedFixture.h"

using testsupport::TraceCapture;

namespace {

// Tells an assertion from an ordinary trace line in the captured text.
const char* kAssertPrefix = "ASSERT> ";

TEST(ListWalk, EmptyListHasNoPositionAndNoFirstItem) {
  TestArea area;
  EXPECT_EQ(ListGetFirstPosition(area.list()), QD_INVALID_POS);
  // Starts at a value other than QD_INVALID_POS, so the check below proves that ListGetFirst wrote
  // it.
  tPosition pos = 0;
  EXPECT_EQ(ListGetFirst(area.base(), area.list(), &pos), nullptr);
  EXPECT_EQ(pos, QD_INVALID_POS);
}

TEST(ListWalk, PositionFirstWalkVisitsItemsInOrderAndEndsInvalid) {
  TestArea area;
  area.Append(2);
  area.Append(0);
  area.Append(5);
  std::vector<PVOID> seen;
  // ListGetAtMoveNext returns the item at pos and then steps on, so pos is already invalid when
  // the last item is handed out. Testing pos before each call still delivers that item.
  tPosition pos = ListGetFirstPosition(area.list());
  while (pos != QD_INVALID_POS) seen.push_back(ListGetAtMoveNext(area.base(), area.list(), &pos));
  EXPECT_EQ(seen, (std::vector<PVOID>{area.data(2), area.data(0), area.data(5)}));
  EXPECT_EQ(pos, QD_INVALID_POS);
}

TEST(ListWalk, ItemFirstWalkStopsAtTheLastItem) {
  TestArea area;
  area.Append(1);
  tPosition last = area.Append(3);
  tPosition pos = 0;
  EXPECT_EQ(ListGetFirst(area.base(), area.list(), &pos), area.data(1));
  EXPECT_EQ(ListGetNext(area.base(), area.list(), &pos), area.data(3));
  // The position still names the last item. Only the next call, which finds no successor, makes it
  // invalid, and a call with an invalid position just returns null again.
  EXPECT_EQ(pos, last);
  EXPECT_EQ(ListGetNext(area.base(), area.list(), &pos), nullptr);
  EXPECT_EQ(pos, QD_INVALID_POS);
  EXPECT_EQ(ListGetNext(area.base(), area.list(), &pos), nullptr);
}

TEST(ListPositions, CurrentPositionResolves) {
  TestArea area;
  tPosition pos = area.Append(4);
  EXPECT_EQ(ListGetAt(area.base(), area.list(), pos), area.data(4));
  EXPECT_TRUE(ListAssertPosition(area.base(), pos));
  // PosToPtr yields the item header, while ListGetAt yields the data that starts sizeof(tListItem)
  // bytes behind it.
  EXPECT_EQ(PosToPtr(area.base(), pos), (PVOID)area.item(4));
  EXPECT_EQ(PosToPtr(area.base(), QD_INVALID_POS), nullptr);
}

TEST(ListPositions, RemovedItemIsObsoleteWithoutAssertion) {
  TraceAll traceAll;
  TestArea area;
  tPosition pos = area.Append(4);
  // A freed slot has QD_INVALID_POS in This. That is the expected fate of an old position, so it
  // is traced as a mismatch but not asserted.
  area.Remove(4);
  TraceCapture trace;
  EXPECT_EQ(ListGetAt(area.base(), area.list(), pos), nullptr);
  EXPECT_TRUE(trace.Contains("ListGetAt - Position THIS mismatch"));
  EXPECT_FALSE(trace.Contains(kAssertPrefix));
  EXPECT_FALSE(ListAssertPosition(area.base(), pos));
  EXPECT_TRUE(trace.Contains("ListAssertPosition - Position is OBSOLETE.\n"));
}

TEST(ListPositions, ReusedSlotIsObsoleteWithAssertion) {
  TraceAll traceAll;
  TestArea area;
  tPosition old = area.Append(4);
  area.Remove(4);
  // The slot's offset is 0x200 both times, but the stamp goes from 1 to 2, so the old position
  // differs from the current one.
  tPosition current = area.Append(4);
  ASSERT_NE(old, current);
  TraceCapture trace;
  EXPECT_EQ(ListGetAt(area.base(), area.list(), old), nullptr);
  // This now holds a live position that is neither the old one nor QD_INVALID_POS, and that is the
  // case the assertion reports.
  EXPECT_TRUE(trace.Contains("pItem->This == QD_INVALID_POS"));
  EXPECT_EQ(ListGetAt(area.base(), area.list(), current), area.data(4));
}

TEST(ListWalk, AStaleNextItemIsReportedInTheWalksOwnWords) {
  TestArea area;
  area.Append(1);
  area.Append(3);
  area.item(3)->This = QD_INVALID_POS;  // the next item no longer names its position
  tPosition pos = 0;
  ASSERT_EQ(ListGetFirst(area.base(), area.list(), &pos), area.data(1));
  TraceCapture trace;
  ListGetNext(area.base(), area.list(), &pos);
  // The assertion text quotes the failed expression, so these two checks pin which comparison
  // reports the damage.
  EXPECT_TRUE(trace.Contains("pItem->This == *pPosition"));
  EXPECT_FALSE(trace.Contains("pNext->This"));
}

TEST(ListPositions, AssertPositionRefusals) {
  TraceAll traceAll;
  TestArea area;
  // The last row is in range, but nothing was appended, so This at that offset is still
  // QD_INVALID_POS. With kSize - 8 the header starts inside the area and has only 8 bytes left.
  struct Case {
    PVOID base;
    tPosition pos;
    const char* trace;
  } cases[] = {
      {nullptr, 0x100, "ListAssertPosition - Base or Position is NULL.\n"},
      {area.base(), QD_INVALID_POS, "ListAssertPosition - Base or Position is NULL.\n"},
      {area.base(), MakePosition(1, TestArea::kSize + 8), "ListAssertPosition - Position is TOO LARGE.\n"},
      // An item header that would reach past the end of the area is refused too.
      {area.base(), MakePosition(1, TestArea::kSize - 8), "ListAssertPosition - Position is TOO LARGE.\n"},
      {area.base(), MakePosition(1, TestArea::kFirstItem), "ListAssertPosition - Position is OBSOLETE.\n"},
  };
  for (const Case& c : cases) {
    TraceCapture trace;
    EXPECT_FALSE(ListAssertPosition(c.base, c.pos)) << c.trace;
    EXPECT_TRUE(trace.Contains(c.trace)) << c.trace;
  }
}

TEST(ListWalk, NullArgumentsAreReportedAndRefused) {
  TestArea area;
  TraceCapture trace;
  tPosition pos = QD_INVALID_POS;
  EXPECT_EQ(ListGetFirstPosition(nullptr), QD_INVALID_POS);
  EXPECT_EQ(ListGetFirst(area.base(), nullptr, &pos), nullptr);
  EXPECT_EQ(ListGetAtMoveNext(nullptr, area.list(), &pos), nullptr);
  EXPECT_EQ(ListGetNext(area.base(), area.list(), nullptr), nullptr);
  EXPECT_EQ(ListGetAt(nullptr, area.list(), 0x100), nullptr);
  // One capture spans all five calls, so these texts show that each kind of null is reported, not
  // which call did it.
  EXPECT_TRUE(trace.Contains("pList != NULL"));
  EXPECT_TRUE(trace.Contains("pBase != NULL"));
  EXPECT_TRUE(trace.Contains("pPosition != NULL"));
}

}  // namespace
