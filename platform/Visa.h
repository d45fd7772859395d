#pragma once

// Our VISA layer: the VISA functions the program calls, with the types,
// signatures, status codes and attribute ids of the VISA standard, so a
// vendor VISA library could take its place. Behind it:
//  - raw TCP instrument sockets, "TCPIP[board]::<host>::<port>::SOCKET";
//  - Linux usbtmc devices (/dev/usbtmcN), found and named as
//    "USB[board]::0x<vendor>::0x<product>::<serial>[::<interface>]::INSTR";
//  - a name map (PortSettings.h: section [VISA], variable ORVANTA_VISA_MAP)
//    giving any resource name a target, e.g.
//    "USB0::0x05E6::0x2450::04400001::INSTR=TCPIP0::127.0.0.1::5025::SOCKET".
//    Mapped names are what discovery lists first, in map order, followed by
//    the usbtmc devices present.
//
// Reads end at the termination character (when enabled; it is stored like
// any byte), at an END indication (a usbtmc message end; on a socket with
// termination disabled, the end of the bytes that have arrived), when the
// count is reached, or at the time-out (VI_ERROR_TMO, with the bytes so far
// counted in retCnt). A peer that closes the connection or a device that
// vanishes gives VI_ERROR_CONN_LOST, never a time-out.

#include <cstdint>

typedef int32_t ViInt32;
typedef uint32_t ViUInt32;
typedef uint16_t ViUInt16;
typedef uint64_t ViUInt64;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViObject ViFindList;
typedef ViUInt32 ViAccessMode;
typedef ViUInt32 ViAttr;
typedef ViUInt64 ViAttrState;
typedef ViUInt16 ViBoolean;
typedef char ViChar;
typedef unsigned char ViByte;
typedef ViSession *ViPSession;
typedef ViFindList *ViPFindList;
typedef ViUInt32 *ViPUInt32;
typedef ViByte *ViPBuf;
typedef ViByte *ViBuf;
typedef const ViByte *ViConstBuf;
typedef const ViChar *ViConstString;
typedef const ViChar *ViConstRsrc;
typedef ViChar *ViString;
typedef ViChar *ViRsrc;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0
#define VI_TMO_IMMEDIATE 0L
#define VI_TMO_INFINITE 0xFFFFFFFFUL
#define VI_FIND_BUFLEN 256

// Completion and warning codes.
#define VI_SUCCESS 0L
#define VI_SUCCESS_TERM_CHAR 0x3FFF0005L
#define VI_SUCCESS_MAX_CNT 0x3FFF0006L
#define VI_WARN_NULL_OBJECT 0x3FFF0082L
#define VI_WARN_UNKNOWN_STATUS 0x3FFF0085L

// Error codes (negative as ViStatus).
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000UL)
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000EUL)
#define VI_ERROR_INV_EXPR ((ViStatus)0xBFFF0010UL)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011UL)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012UL)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015UL)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001DUL)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001EUL)
#define VI_ERROR_ALLOC ((ViStatus)0xBFFF003CUL)
#define VI_ERROR_IO ((ViStatus)0xBFFF003EUL)
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072UL)
#define VI_ERROR_INV_MASK ((ViStatus)0xBFFF0075UL)
#define VI_ERROR_INV_PARAMETER ((ViStatus)0xBFFF0078UL)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6UL)

// Attributes.
#define VI_ATTR_RSRC_NAME 0xBFFF0002UL
#define VI_ATTR_SEND_END_EN 0x3FFF0016UL
#define VI_ATTR_TERMCHAR 0x3FFF0018UL
#define VI_ATTR_TMO_VALUE 0x3FFF001AUL
#define VI_ATTR_TERMCHAR_EN 0x3FFF0038UL

// viFlush masks.
#define VI_READ_BUF 1
#define VI_WRITE_BUF 2
#define VI_READ_BUF_DISCARD 4
#define VI_WRITE_BUF_DISCARD 8
#define VI_IO_IN_BUF 16
#define VI_IO_OUT_BUF 32
#define VI_IO_IN_BUF_DISCARD 64
#define VI_IO_OUT_BUF_DISCARD 128

extern "C" {
ViStatus viOpenDefaultRM(ViPSession vi);
ViStatus viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]);
ViStatus viFindNext(ViFindList vi, ViChar desc[]);
ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi);
ViStatus viClose(ViObject vi);
ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue);
ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void *attrValue);
ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);
ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
ViStatus viFlush(ViSession vi, ViUInt16 mask);
}

#include <string>
#include <vector>

// What the layer adds beyond the VISA calls.
namespace VisaLayer {

// Injected failures for tests: "function=status:<n>[@calls]" rules
// separated by ';' (the fault rules of sim/SimFaults.h), e.g.
// "viFindNext=status:-1073807343@2; viWrite=status:-1073807194@1+". The
// function then returns the status without doing its work. Calls are counted
// per function from when the rules were set: "n", "n+", "n-m"; none means
// every call. The variable ORVANTA_VISA_FAULTS is taken over at every
// viOpenDefaultRM when its text has changed. Returns false (and changes
// nothing) on a rule it cannot read or for a function it does not have.
bool setFaultRules(const std::string &rules);

// Whether `name` matches a VISA resource expression ('?' any character,
// '*' and '+' repeat what precedes, [set], [^set], '|' alternatives,
// parentheses, '\' escapes; case-insensitive, the whole name). False also
// for an expression it cannot read (*valid is then false).
bool matchExpression(const std::string &expression, const std::string &name, bool *valid = nullptr);

// The resource names discovery lists: the map's names, then the usbtmc
// devices present that the map does not name (unless AutoScan=0 in [VISA]
// or ORVANTA_VISA_AUTOSCAN=0).
std::vector<std::string> resourceNames();

// The usbtmc devices present as resource name and device path.
struct UsbTmcDevice {
    std::string name;
    std::string path;
};
std::vector<UsbTmcDevice> usbTmcDevices(const std::string &sysDir = "/sys/class/usbmisc",
                                        const std::string &devDir = "/dev");

} // namespace VisaLayer
