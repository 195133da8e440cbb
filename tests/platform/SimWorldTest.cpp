// The simulated device tree, its ready-made topologies and the host's
// configuration-manager answers from it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "HostPnp.h"
#include "SimPnp.h"

namespace {

// Drives the process-wide simulated device tree through its free functions and compares what comes
// back, both from the tree itself and from the host's configuration-manager functions that read
// it. The tree outlives a single test, so it is emptied before and after each one. The tests build
// nodes first, then hang interfaces on them, then query, since an interface needs the id of its
// node. Node and interface ids are the only link between these steps.
class SimWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { simpnp::Reset(); }
  void TearDown() override { simpnp::Reset(); }

  // Gives kNoNode when the lookup fails. The failed expectation does not stop the test, so the
  // caller's own comparison with a real node then fails too and shows where the call came from.
  static simpnp::NodeId ParentOf(simpnp::NodeId node) {
    simpnp::NodeId parent = simpnp::kNoNode;
    EXPECT_TRUE(simpnp::GetParent(node, &parent)) << "node " << node;
    return parent;
  }
};

TEST_F(SimWorldTest, NodesKnowParentsAndChildren) {
  simpnp::NodeId root = simpnp::AddNode(simpnp::kNoNode, "root");
  simpnp::NodeId a = simpnp::AddNode(root, "a");
  simpnp::NodeId b = simpnp::AddNode(root, "b");
  // No node has this id. An unknown parent must give kNoNode and not a second root, or a mistyped
  // parent would go unnoticed in a topology.
  EXPECT_EQ(simpnp::AddNode(0x7FFFFFF0u, "orphan"), simpnp::kNoNode);
  EXPECT_FALSE(simpnp::GetParent(root, nullptr));
  EXPECT_EQ(ParentOf(a), root);
  // Children come back in the order they were added. The first-child and next-sibling answers of
  // the host functions rest on the same order.
  EXPECT_EQ(simpnp::Children(root), (std::vector<simpnp::NodeId>{a, b}));
  EXPECT_EQ(simpnp::NodeDescription(b), "b");
}

TEST_F(SimWorldTest, RemovingANodeTakesItsSubtreeAndItsInterfaces) {
  simpnp::NodeId root = simpnp::AddNode(simpnp::kNoNode, "root");
  std::vector<simpnp::NodeId> chain = simpnp::AddChain(root, 3, "level");
  // The interface hangs on the deepest of the three levels while the topmost is removed, so it can
  // only go if the removal works down the whole subtree.
  simpnp::InterfaceId deep = simpnp::AddInterface(chain[2], simpnp::kHidClassGuid, "\\\\?\\deep");
  simpnp::RemoveNode(chain[0]);
  for (simpnp::NodeId n : chain) EXPECT_FALSE(simpnp::NodeExists(n));
  EXPECT_TRUE(simpnp::Children(root).empty());
  EXPECT_FALSE(simpnp::InterfacePresent(deep));
  // A device that left cannot bring its interface back by itself.
  simpnp::SetInterfacePresent(deep, true);
  EXPECT_FALSE(simpnp::InterfacePresent(deep));
}

TEST_F(SimWorldTest, IdsAreNotReusedAfterAReset) {
  simpnp::NodeId before = simpnp::AddNode(simpnp::kNoNode, "root");
  simpnp::Reset();
  simpnp::NodeId after = simpnp::AddNode(simpnp::kNoNode, "root");
  // A node id kept from before a reset must not name a new node by accident, so the two roots
  // differ although both are the first node of their tree.
  EXPECT_NE(before, after);
  EXPECT_FALSE(simpnp::NodeExists(before));
}

TEST_F(SimWorldTest, PathsAreFoundWithoutRegardToCase) {
  simpnp::NodeId root = simpnp::AddNode(simpnp::kNoNode, "root");
  // The absent interface is added first under the same path. A lookup that took the first match
  // without looking at presence would return it instead of the present one.
  simpnp::InterfaceId old = simpnp::AddInterface(root, simpnp::kHidClassGuid, "\\\\?\\HID#Same", false);
  simpnp::InterfaceId now = simpnp::AddInterface(root, simpnp::kHidClassGuid, "\\\\?\\hid#same");
  EXPECT_EQ(simpnp::FindInterfaceByPath("\\\\?\\Hid#SAME"), now);
  simpnp::SetInterfacePresent(now, false);
  // With neither present, the lookup falls back to an absent interface, and here that is the one
  // added first.
  EXPECT_EQ(simpnp::FindInterfaceByPath("\\\\?\\hid#same"), old);
  EXPECT_EQ(simpnp::FindInterfaceByPath("\\\\?\\hid#other"), simpnp::kNoInterface);
}

// The expected shape is root, controller, hub, composite, and below the composite two siblings:
// the receiver node and the filter node, with the HID collections under the filter.
TEST_F(SimWorldTest, AReceiverPairsItsDriverAndFilterUnderOneParent) {
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb.hub);
  EXPECT_EQ(ParentOf(usb.hub), usb.controller);
  EXPECT_EQ(ParentOf(usb.controller), usb.root);
  EXPECT_EQ(ParentOf(rx.composite), usb.hub);
  EXPECT_EQ(ParentOf(rx.receiverNode), rx.composite);
  EXPECT_EQ(ParentOf(rx.filterNode), rx.composite);
  ASSERT_EQ(rx.collections.size(), 2u);
  for (simpnp::NodeId c : rx.collections) EXPECT_EQ(ParentOf(c), rx.filterNode);

  EXPECT_EQ(simpnp::InterfaceNode(rx.receiverInterface), rx.receiverNode);
  EXPECT_EQ(simpnp::InterfaceNode(rx.filterInterface), rx.filterNode);
  // Interface i belongs to collection i, so the two vectors must be filled in the same order.
  for (size_t i = 0; i < rx.hidInterfaces.size(); ++i)
    EXPECT_EQ(simpnp::InterfaceNode(rx.hidInterfaces[i]), rx.collections[i]);
  EXPECT_NE(simpnp::InterfacePath(rx.receiverInterface).find("{4c55b846-b486-4563-9e67-3dbfd5ab7784}"),
            std::string::npos);
  EXPECT_NE(simpnp::InterfacePath(rx.filterInterface).find("{78bb0afc-68ea-4fc2-8499-9ae9d54a3a0e}"),
            std::string::npos);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(simpnp::InterfacePath(rx.receiverInterface).rfind("\\\\?\\usb#vid_", 0), 0u);
}

TEST_F(SimWorldTest, ACordedKeyboardHasItsCollectionsUnderTheFilter) {
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  simpnp::UsbDeviceOptions options;
  options.hidCollections = 3;
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(usb.hub, options);
  EXPECT_EQ(ParentOf(kb.device), usb.hub);
  EXPECT_EQ(ParentOf(kb.filterNode), kb.device);
  ASSERT_EQ(kb.collections.size(), 3u);
  for (simpnp::NodeId c : kb.collections) EXPECT_EQ(ParentOf(c), kb.filterNode);
  // The comparison is with the whole list, so a second interface on the filter node would fail it
  // as well.
  EXPECT_EQ(simpnp::InterfacesOfNode(kb.filterNode), std::vector<simpnp::InterfaceId>{kb.filterInterface});
}

TEST_F(SimWorldTest, TwoDevicesOfOneModelHaveDistinctPaths) {
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  simpnp::UsbReceiver one = simpnp::AddUsbReceiver(usb.hub);
  simpnp::UsbReceiver two = simpnp::AddUsbReceiver(usb.hub);
  std::set<std::string> paths;
  for (const simpnp::UsbReceiver* rx : {&one, &two}) {
    paths.insert(simpnp::InterfacePath(rx->receiverInterface));
    paths.insert(simpnp::InterfacePath(rx->filterInterface));
    for (simpnp::InterfaceId id : rx->hidInterfaces) paths.insert(simpnp::InterfacePath(id));
  }
  // Each receiver gives one driver path, one filter path and two HID paths, so two receivers give
  // 2 * 4 = 8. The set drops duplicates, and a single shared path would leave 7.
  EXPECT_EQ(paths.size(), 8u);
}

TEST_F(SimWorldTest, HostConfigurationManagerAnswersFromTheTree) {
  simpnp::NodeId root = simpnp::AddNode(simpnp::kNoNode, "root");
  simpnp::NodeId a = simpnp::AddNode(root, "a");
  simpnp::NodeId b = simpnp::AddNode(root, "b");
  DEVINST out = 0xFFFF;

  // One row for each query. Node ids are passed directly as DEVINST values, and the answer column
  // counts only in rows that expect CR_SUCCESS.
  struct Case {
    const char* what;
    CONFIGRET (*query)(PDEVINST, DEVINST, ULONG);
    DEVINST node;
    CONFIGRET result;
    DEVINST answer;
  } cases[] = {
      {"parent", HostCmGetParent, a, CR_SUCCESS, root},
      {"parent of the root", HostCmGetParent, root, CR_NO_SUCH_DEVNODE, 0},
      {"parent of no node", HostCmGetParent, 0x7FFFFFF0u, CR_NO_SUCH_DEVNODE, 0},
      {"first child", HostCmGetChild, root, CR_SUCCESS, a},
      {"child of a leaf", HostCmGetChild, b, CR_NO_SUCH_DEVNODE, 0},
      {"next sibling", HostCmGetSibling, a, CR_SUCCESS, b},
      {"last sibling", HostCmGetSibling, b, CR_NO_SUCH_DEVNODE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each row, so that an answer left by the row before cannot pass for this one.
    out = 0xFFFF;
    EXPECT_EQ(c.query(&out, c.node, 0), c.result);
    if (c.result == CR_SUCCESS) {
      EXPECT_EQ(out, c.answer);
    }
  }
  EXPECT_EQ(HostCmGetParent(nullptr, a, 0), CR_INVALID_POINTER);
  EXPECT_EQ(HostCmGetParent(&out, a, 1), CR_INVALID_FLAG);
}

TEST_F(SimWorldTest, HostSlotsAreFilledAndGiveTheWorldsHidClass) {
  // Zeroed first, so a slot that is not null afterwards was filled by HostPnpFillSlots.
  tDevMgrApi api = {};
  HostPnpFillSlots(&api);
  EXPECT_NE(api.pCM_Get_Parent, nullptr);
  EXPECT_NE(api.pCM_Slot37, nullptr);
  EXPECT_NE(api.pCM_Slot38, nullptr);
  ASSERT_NE(api.pHidD_GetHidGuid, nullptr);
  GUID hid = {};
  api.pHidD_GetHidGuid(&hid);
  EXPECT_EQ(std::memcmp(&hid, &simpnp::kHidClassGuid, sizeof(GUID)), 0);
}

}  // namespace
