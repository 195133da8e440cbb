/* The names the module opens beside an interface's own path.
 *
 * The keyboard filter is opened at "\\.\QUSBKBD" and the interface path from its
 * eighth character, in upper case: a link of that name leads to the child.
 *
 * The receiver is opened at its interface path followed by "\QHidusbK". The platform
 * hands the rest of such a path to the driver as the file name; Wine's object
 * manager does not (a name below a device is not found), so the interface's link is
 * pointed at a directory of ours that holds a link "QHidusbK" to the child. The
 * interface path alone then names the directory, which the module never opens.
 *
 * Wine does not wait for a driver's answer to an open either, so a driver cannot
 * fail one: the open-failure switch takes these names away instead. */
#include "Bus.h"
#include "DeviceProtocol.h"

static NTSTATUS MakeFilterLink(KSTR_CHILD* child) {
  static const WCHAR prefix[] = KSTR_KBD_LINK_PREFIX;
  ULONG prefixChars = sizeof(prefix) / sizeof(WCHAR) - 1;
  ULONG chars = child->Interface.Length / sizeof(WCHAR);
  if (chars <= KSTR_KBD_PATH_SKIP) return STATUS_OBJECT_NAME_INVALID;
  ULONG total = prefixChars + chars - KSTR_KBD_PATH_SKIP;
  PWCHAR buffer = (PWCHAR)ExAllocatePoolWithTag(PagedPool, (total + 1) * sizeof(WCHAR), KSTR_POOL_TAG);
  if (buffer == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(buffer, prefix, prefixChars * sizeof(WCHAR));
  for (ULONG i = KSTR_KBD_PATH_SKIP; i < chars; ++i) {
    WCHAR c = child->Interface.Buffer[i];
    buffer[prefixChars + i - KSTR_KBD_PATH_SKIP] = (c >= L'a' && c <= L'z') ? (WCHAR)(c - L'a' + L'A') : c;
  }
  buffer[total] = 0;
  child->FilterLink.Buffer = buffer;
  child->FilterLink.Length = (USHORT)(total * sizeof(WCHAR));
  child->FilterLink.MaximumLength = (USHORT)((total + 1) * sizeof(WCHAR));
  UNICODE_STRING target;
  RtlInitUnicodeString(&target, child->DeviceName);
  NTSTATUS status = IoCreateSymbolicLink(&child->FilterLink, &target);
  child->FilterLinkMade = NT_SUCCESS(status);
  return status;
}

/* "\Device\KstrTestNNNN" + suffix, in a buffer of the caller's. */
static void SuffixName(const KSTR_CHILD* child, const WCHAR* suffix, PWCHAR buffer, ULONG capacity,
                       UNICODE_STRING* name) {
  ULONG at = 0;
  for (const WCHAR* p = child->DeviceName; *p != 0 && at < capacity - 1; ++p) buffer[at++] = *p;
  for (const WCHAR* p = suffix; *p != 0 && at < capacity - 1; ++p) buffer[at++] = *p;
  buffer[at] = 0;
  RtlInitUnicodeString(name, buffer);
}

#define KSTR_SUFFIX_DIRECTORY L"Paths"

static void SuffixLinkName(const KSTR_CHILD* child, PWCHAR buffer, ULONG capacity, UNICODE_STRING* name) {
  SuffixName(child, KSTR_SUFFIX_DIRECTORY KSTR_RCV_PATH_SUFFIX, buffer, capacity, name);
}

static NTSTATUS MakeSuffixLink(KSTR_CHILD* child) {
  WCHAR linkBuffer[64];
  UNICODE_STRING link;
  SuffixLinkName(child, linkBuffer, 64, &link);
  UNICODE_STRING device;
  RtlInitUnicodeString(&device, child->DeviceName);
  NTSTATUS status = IoCreateSymbolicLink(&link, &device);
  child->SuffixLinkMade = NT_SUCCESS(status);
  return status;
}

static void DeleteSuffixLink(KSTR_CHILD* child) {
  if (!child->SuffixLinkMade) return;
  WCHAR linkBuffer[64];
  UNICODE_STRING link;
  SuffixLinkName(child, linkBuffer, 64, &link);
  IoDeleteSymbolicLink(&link);
  child->SuffixLinkMade = FALSE;
}

static void DeleteFilterLink(KSTR_CHILD* child) {
  if (child->FilterLinkMade) IoDeleteSymbolicLink(&child->FilterLink);
  child->FilterLinkMade = FALSE;
}

static NTSTATUS MakeSuffixDirectory(KSTR_CHILD* child) {
  WCHAR directoryBuffer[64];
  UNICODE_STRING directory;
  SuffixName(child, KSTR_SUFFIX_DIRECTORY, directoryBuffer, 64, &directory);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &directory, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
  NTSTATUS status = ZwCreateDirectoryObject(&child->SuffixDirectory, DIRECTORY_ALL_ACCESS, &attributes);
  if (!NT_SUCCESS(status)) {
    child->SuffixDirectory = NULL;
    return status;
  }
  status = MakeSuffixLink(child);
  if (!NT_SUCCESS(status)) return status;
  /* The interface's own link now leads to the directory. */
  IoDeleteSymbolicLink(&child->Interface);
  return IoCreateSymbolicLink(&child->Interface, &directory);
}

void KstrSetOpenable(KSTR_CHILD* child, BOOLEAN openable) {
  if (!child->Started) return;
  if (child->Kind == KSTRTEST_KIND_KEYBOARD_FILTER) {
    if (!openable) {
      DeleteFilterLink(child);
    } else if (!child->FilterLinkMade && child->FilterLink.Buffer != NULL) {
      UNICODE_STRING target;
      RtlInitUnicodeString(&target, child->DeviceName);
      child->FilterLinkMade = NT_SUCCESS(IoCreateSymbolicLink(&child->FilterLink, &target));
    }
  }
  if (child->Kind == KSTRTEST_KIND_RECEIVER && child->SuffixDirectory != NULL) {
    if (!openable)
      DeleteSuffixLink(child);
    else if (!child->SuffixLinkMade)
      MakeSuffixLink(child);
  }
}

NTSTATUS KstrMakePaths(KSTR_CHILD* child) {
  if (child->Kind == KSTRTEST_KIND_KEYBOARD_FILTER && !child->FilterLinkMade) return MakeFilterLink(child);
  if (child->Kind == KSTRTEST_KIND_RECEIVER && child->SuffixDirectory == NULL) return MakeSuffixDirectory(child);
  return STATUS_SUCCESS;
}

void KstrDeletePaths(KSTR_CHILD* child) {
  DeleteFilterLink(child);
  if (child->FilterLink.Buffer != NULL) ExFreePool(child->FilterLink.Buffer);
  RtlZeroMemory(&child->FilterLink, sizeof(child->FilterLink));
  DeleteSuffixLink(child);
  if (child->SuffixDirectory != NULL) {
    /* The interface's link went with the interface; this one is ours if it stayed. */
    if (child->Interface.Buffer != NULL) IoDeleteSymbolicLink(&child->Interface);
    ZwClose(child->SuffixDirectory);
    child->SuffixDirectory = NULL;
  }
}
