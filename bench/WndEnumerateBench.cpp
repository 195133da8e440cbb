// Cost of walking a class's interfaces and of building device-node chains over
// the simulated world.
#include <benchmark/benchmark.h>

#include "KestrelModule.h"
#include "SimPnp.h"
#include "WndMgr.h"

namespace {

BOOL CountInterface(HDEVINFO, PSP_DEVINFO_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, PVOID pContext) {
  ++*static_cast<int*>(pContext);
  return TRUE;
}

// Gives the simulated tree's parent lookup the signature of CM_Get_Parent: 0 on success, or a
// non-zero code with *pParent left untouched when the lookup fails.
CONFIGRET WINAPI ParentFromWorld(PDEVINST pParent, DEVINST node, ULONG) {
  simpnp::NodeId parent = 0;
  if (!simpnp::GetParent(node, &parent)) return 0x0D;
  *pParent = parent;
  return 0;
}

void BM_EnumerateFilterInterfaces(benchmark::State& state) {
  g_hHeap = GetProcessHeap();
  // The runs share one process, so each starts from an empty tree; otherwise keyboards left by one
  // run would be counted in the next.
  simpnp::Reset();
  simpnp::UsbAncestors usb = simpnp::AddUsbAncestors();
  for (int i = 0; i < state.range(0); ++i) simpnp::AddUsbKeyboard(usb.hub);
  for (auto _ : state) {
    int count = 0;
    WndEnumerateInterfaces(&simpnp::kKeyboardFilterClassGuid, CountInterface, &count);
    benchmark::DoNotOptimize(count);
  }
  // Counts one item per keyboard, so the rate is per keyboard: 10 iterations over 64 keyboards
  // make 640 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  simpnp::Reset();
}
BENCHMARK(BM_EnumerateFilterInterfaces)->Arg(1)->Arg(8)->Arg(64);

void BM_BuildDeviceTree(benchmark::State& state) {
  simpnp::Reset();
  simpnp::NodeId root = simpnp::AddNode(simpnp::kNoNode, "root");
  // The walk starts at the deepest of six nodes chained below the root.
  simpnp::NodeId leaf = simpnp::AddChain(root, 6, "level").back();
  tDevMgrApi api = {};
  api.pCM_Get_Parent = ParentFromWorld;
  api.pCM_Slot37 = (PVOID)ParentFromWorld;
  api.pCM_Slot38 = (PVOID)ParentFromWorld;
  ULONG nodes[WND_DEVICE_TREE_MAX];
  for (auto _ : state) benchmark::DoNotOptimize(WndBuildDeviceTree(&api, leaf, nodes, WND_DEVICE_TREE_MAX));
  simpnp::Reset();
}
BENCHMARK(BM_BuildDeviceTree);

}  // namespace

BENCHMARK_MAIN();
