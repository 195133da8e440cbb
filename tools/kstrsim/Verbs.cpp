// The scenario language, one row per verb. To add a verb: a row here and its run
// function (and, if the argument list cannot say everything, a check function).
// scenarios/README.md documents every row.
#include "VerbFunctions.h"

namespace kstrsim {

// The table is a function-local static: it is built on the first call, once even if threads race
// for it, and so does not depend on the order in which other files' globals are set up. Its rows
// hold only pointers to literals and functions, so there is nothing to free. The check pointer is
// nullptr in many rows, where the argument list already says all that is demanded, so callers have
// to test it before calling; the run pointer is set in every row.
const std::vector<VerbSpec>& Verbs() {
  // Fields are given by position: name, argument list, run, check, summary. Swapping run and check
  // does not compile, but swapping two of the strings does. A long list is split into adjacent
  // literals that the compiler joins without a separator, so each piece but the last has to end in
  // a space, or two arguments become one word. As an example, "device int:-32768..32767" for
  // roller means a declared device and then a number, both required and in that order, so 40000 is
  // out of range; in "[times=int:1..1000]" the brackets make the keyword optional.
  static const std::vector<VerbSpec> verbs = {
      {"benches", "list:bench", RunBenches, CheckBenches, "the benches the scenario runs on (simulated, wine)"},
      // The world.
      {"receiver", "new:receiver keyboard=new:paired [model=name:model] [keyboard-model=name:model] [flag:again]",
       RunDeclare,
       CheckReceiverDeclaration, "a USB cordless receiver and its paired keyboard"},
      {"keyboard", "new:keyboard [model=name:model] [collections=list:collection] [flag:again]", RunDeclare, nullptr,
       "a corded USB keyboard (and its HID collections)"},
      {"ps2-keyboard", "new:ps2-keyboard [model=name:model] [flag:again]", RunDeclare, nullptr,
       "a corded PS/2 keyboard"},
      {"ps2-receiver",
       "new:ps2-receiver keyboard=new:ps2-paired [model=name:model] [keyboard-model=name:model] [flag:again]",
       RunDeclare, CheckReceiverDeclaration, "a PS/2 cordless receiver and its keyboard"},
      {"host-device",
       "new:host-device type=name:type bus=name:bus [model=name:model] [parent=device] [flag:hidden] [flag:again]",
       RunHostDevice, nullptr, "a record the host enters in its list itself"},
      {"client", "new:client [answer=name:answer]", RunClient, nullptr, "a client program of the host"},
      // The module's life.
      {"load", "[module=text]", RunLoad, CheckLoad, "the host loads the module"},
      {"init", "", RunInit, nullptr, "KestrelMainInit"},
      {"control", "name:control", RunControl, nullptr, "KestrelControl with a code"},
      {"connect", "", RunControlNamed, nullptr, "KestrelControl connect"},
      {"disconnect", "", RunControlNamed, nullptr, "KestrelControl disconnect"},
      {"refresh", "", RunControlNamed, nullptr, "KestrelControl refresh"},
      {"reenumerate", "", RunReenumerate, nullptr, "the debug message 0x800A to the module's window"},
      {"exit", "", RunExit, nullptr, "KestrelMainExit"},
      {"unload", "", RunUnload, CheckUnload, "the host frees the module"},
      {"debug", "[level=int] [flags=int] [file=text] [display=int]", RunDebug, CheckDebug,
       "diagnostics settings in the registry (before load)"},
      // Clients.
      {"register", "client device list:event [flag:sniffing]", RunRegister, nullptr,
       "a client registers for events of a device"},
      {"unregister", "client device name:event", RunUnregister, nullptr, "a client withdraws one event"},
      {"answer", "client name:answer [flag:once]", RunAnswer, nullptr, "how a client answers what it receives"},
      // What happens to devices.
      {"plug", "device", RunPlug, nullptr, "a device arrives"},
      {"unplug", "device", RunUnplug, nullptr, "an orderly removal"},
      {"surprise-unplug", "device", RunSurpriseUnplug, nullptr, "a removal without warning"},
      {"key", "device bytes:1..64", RunKey, CheckKey, "a key report of a keyboard"},
      {"roller", "device int:-32768..32767", RunRoller, nullptr, "a roller turn"},
      {"press", "device name:key", RunPress, CheckKeyByName, "a USB keyboard's key goes down"},
      {"release", "device name:key", RunRelease, CheckKeyByName, "a USB keyboard's key comes up"},
      {"sleep-key", "device word:down|up", RunSleepKey, CheckUsbKeyboard, "a USB keyboard's sleep key"},
      {"key-map", "device int:0..0xFFFFFF", RunKeyMap, CheckUsbKeyboard, "a USB keyboard's key-map report"},
      {"receiver-state",
       "device [battery=int:0..255] [channel=int:0..255] [lock=int:0..255] [lock-request=int:0..255] "
       "[secured=int:0..255] [activity=int:0..255] [flock=int:0..255] [unlock=int:0..255] [suspend=int:0..255] "
       "[power-up=int:0..255] [device-button=int:0..255] [secure-request=int:0..255] [flag:undefined-key] "
       "[record=bytes:1..64]",
       RunReceiverState, CheckReceiverState, "a receiver reports a change of state"},
      {"pair", "device keyboard=new:paired [model=name:model]", RunPair, CheckPair, "a receiver pairs a keyboard"},
      {"unpair", "device", RunUnpair, nullptr, "a receiver loses its keyboard"},
      {"request", "device name:function [value=int] [buffer=bytes:1..32]", RunRequest, nullptr,
       "a client's device-control request"},
      {"config-change", "", RunConfigChange, nullptr, "the system's configuration changed"},
      // The PS/2 keyboard on the port.
      {"ps2-state",
       "device [model=int:0..65535] [sub-model=int:0..65535] [battery=int:0..7] [channel=int:0..255] [status=int] "
       "[flock=int:0..1]",
       RunPs2State, CheckPs2Device, "the PS/2 keyboard reports its state (changed fields given)"},
      {"ps2-answers", "word:yes|no|late", RunPs2Answers, nullptr, "whether the PS/2 keyboard answers commands"},
      {"ps2-pair", "device keyboard=new:ps2-paired [model=name:model]", RunPs2Pair, CheckPs2Pair,
       "a PS/2 receiver serves another cordless keyboard"},
      {"ps2-secure",
       "device key=text [fault=word:none|wrong-header|invalid-code|short-block|no-answer] [times=int:1..255]",
       RunPs2Secure, CheckPs2Device, "the PS/2 keyboard's encryption key, and how it spoils its key blocks"},
      // Raw device changes.
      {"device-change", "device name:message [on=word:interface|handle|hid]", RunDeviceChange, CheckHasInterfaces,
       "a device-change message for a device's interface, HID collections or handle"},
      {"device-change-name", "text name:message [class=word:keyboard|receiver|hid]", RunDeviceChangeName, nullptr,
       "a device-change message for a name of a class (unknown or empty)"},
      {"arrive", "device word:interface|hid|all", RunArrive, CheckHasInterfaces,
       "some of a device's interfaces arrive (hid: its HID collections alone)"},
      {"vanish", "device", RunVanish, CheckHasInterfaces, "a device disappears without any message"},
      // Faults.
      {"opens-fail", "[error=name:error] [times=int:1..1000]", RunOpensFail, nullptr,
       "the next opens of a file or device fail"},
      {"request-times-out", "device [code=int] [times=int:1..1000]", RunRequestTimesOut, nullptr,
       "the device's driver leaves its next request unanswered until it is cancelled"},
      {"request-fails", "device [code=int] [error=name:error] [times=int:1..1000]", RunRequestFails, nullptr,
       "the device's driver fails its next request"},
      {"request-ignores-cancel", "device ms=int:0..600000 [code=int] [times=int:1..1000]", RunRequestIgnoresCancel,
       nullptr, "the device's driver finishes its next request only ms after a cancel"},
      {"host-refuses-registration", "[status=name:status]", RunHostRefusesRegistration, nullptr,
       "the host's DeviceRegisterEvent refuses (QD_SUCCESS: accepts again)"},
      {"host-create-fails", "[times=int:0..1000]", RunHostCreateFails, nullptr,
       "the host's next DeviceCreate calls answer NULL"},
      {"send-input-fails", "[status=name:status]", RunSendInputFails, nullptr,
       "the system refuses the host's send-input (QD_SUCCESS: takes it again)"},
      {"ps2-refuses-byte", "int:1..3", RunPs2RefusesByte, nullptr,
       "the PS/2 port refuses the next command byte at this place, once"},
      {"ps2-refuses-registration", "[flag:off]", RunPs2RefusesRegistration, nullptr,
       "the PS/2 port refuses the module's event registration"},
      {"ps2-reads-fail", "int:0..1000", RunPs2ReadsFail, nullptr, "the PS/2 port's next reads fail"},
      {"ps2-time-stamp-fails", "[flag:off]", RunPs2TimeStampFails, nullptr, "the PS/2 port's time stamp fails"},
      {"interface-detail-fails", "device [error=name:error]", RunInterfaceDetailFails, CheckHasInterfaces,
       "the details of the device's interface cannot be read (error=success: they can again)"},
      // Driver requests held and let go.
      {"hold", "device [code=int]", RunHold, nullptr, "the device's driver holds its next request (of that code)"},
      {"let-go", "device", RunLetGo, nullptr, "the driver goes on with what it held"},
      // Host settings.
      {"host-state-flags", "int:0..255", RunHostStateFlags, nullptr, "the state flags of the host's main area"},
      {"host-suppression", "int", RunHostSuppression, nullptr, "the host's notification-suppression value"},
      {"host-flock", "int:0..1 [ago=int:0..0x7FFFFFFF] [owner=device]", RunHostFLock, nullptr,
       "the system-wide F-Lock state, its last change ago ms back, by owner"},
      {"table-mask", "device int", RunTableMask, nullptr, "the key-code table mask the host gives a keyboard's record"},
      {"mark", "text", RunMark, CheckMark, "a named point of the run that expectations can look back to"},
      {"settle", "[limit=int:1..600000] [flag:asleep]", RunSettle, nullptr,
       "wait until the world is quiet (asleep: timed waits count as quiet)"},
      // Expectations.
      {"expect answer", "name:status [count=int] [bytes=bytes:1..32]", RunExpectAnswer, nullptr,
       "the answer of the last call into the module"},
      {"expect event",
       "client device name:event [data=int] [kind=name:status-kind] [value=int:0..65535] "
       "[bytes=bytes:1..256] [answered=name:status] [since=text]",
       RunExpectEvent, nullptr, "an event a client received"},
      {"expect input",
       "word:key|wheel [vk=int:0..65535] [scan=int:0..65535] [flags=int] [data=int:-2147483648..2147483647] "
       "[since=text]",
       RunExpectInput, nullptr, "system input the host was asked to send"},
      {"expect device",
       "device word:present|visible|hidden|gone [model=name:model] [parent=device] [reason=name:reason] [since=text]",
       RunExpectDevice, CheckExpectDevice, "a device in the host's list"},
      {"expect devices", "int:0..1000", RunExpectDevices, nullptr, "how many devices the host's list holds"},
      {"expect trace", "text [since=text]", RunExpectTrace, nullptr, "a trace line that appeared"},
      {"expect no-trace", "text [since=text]", RunExpectNoTrace, nullptr, "a trace line that must not appear"},
      {"expect call",
       "text [device=device] [parent=device] [type=name:type] [bus=name:bus] [lock=name:lock] [reason=name:reason] "
       "[event=name:event] [function=name:function] [control=name:control] [parameter=int] [data=int] "
       "[functions=list:function] [events=list:event] [result=name:status] [count=int:0..100000] [since=text]",
       RunExpectCall, CheckExpectCall, "a call between the module and the host, by name and arguments"},
      {"expect no call",
       "text [device=device] [parent=device] [type=name:type] [bus=name:bus] [lock=name:lock] [reason=name:reason] "
       "[event=name:event] [function=name:function] [control=name:control] [parameter=int] [data=int] "
       "[functions=list:function] [events=list:event] [result=name:status] [since=text]",
       RunExpectNoCall, CheckExpectCall, "no such call"},
      {"expect request", "device [code=int] [bytes=bytes:1..256] [count=int:0..100000] [since=text]", RunExpectRequest,
       nullptr, "a request the device's driver received"},
      {"expect no request", "device [code=int] [bytes=bytes:1..256] [since=text]", RunExpectNoRequest, nullptr,
       "no such request"},
      {"expect record",
       "device [parent=text] [visible=name:bool] [active=name:bool] [model=name:model] [type=name:type] [bus=name:bus] "
       "[battery=int] [channel=int] [status-valid=int] [secured=int] [user-activity=int] [name=text] [interface=text] "
       "[path=text] [pid=int] [device-id=int] [sub-id=int] [lock-state=name:bool] [lock-request=name:bool] "
       "[flock-set=name:bool] [key-map=int] [handle=name:bool] [handle-notification=name:bool] [thread=name:bool]",
       RunExpectRecord, CheckExpectRecord, "fields of a device's record in the host's list"},
      {"expect nothing", "word:more [since=text]", RunExpectNothingMore, nullptr, "nothing unchecked arrived"},
  };
  // The table is const and lives until the program ends, so callers may keep pointers to its rows.
  // Names run from one word to three, as in "expect no call", so code that looks up a verb cannot
  // assume a single word. The lists of expect call and expect no call are the same but for count,
  // and both use CheckExpectCall; an argument added to one usually belongs in the other too. The
  // same pairing holds for expect request and expect no request.
  return verbs;
}

}  // namespace kstrsim
