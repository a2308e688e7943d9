/* The C interface of a headset plug-in library: the exports the plug-in process binds by
 * name and the device events a library reports through its callback. Only integers, floats
 * and pointers cross it; a library may report events from any of its threads, between
 * OpenDevice and the return of CloseDevice. Every int result: 0 done, 1 failed or not
 * supported. */
#ifndef VORLAN_PLUGINS_INTERFACE_HEADSET_PLUGIN_H
#define VORLAN_PLUGINS_INTERFACE_HEADSET_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The device event codes (the hub library's names, prefixed: a bare Dial or Hangup would
 * clash with the exports); wParam of Mute, Hold and SpeakerPhone carries the new state
 * (non-zero true), lParam is not used. */
typedef enum DeviceEvent {
  DeviceEventUnknown = 0,
  DeviceEventConnect = 1,
  DeviceEventOffHook = 2,
  DeviceEventOnHook = 3,
  DeviceEventDial = 4,
  DeviceEventHangup = 5,
  DeviceEventInputBufChanged = 6,
  DeviceEventDtmfKeyPressed = 7,
  DeviceEventMute = 8,
  DeviceEventFlash = 9,
  DeviceEventHold = 10,
  DeviceEventRedial = 11,
  DeviceEventTransfer = 12,
  DeviceEventForward = 13,
  DeviceEventSelectLine = 14,
  DeviceEventSpeakerPhone = 15,
  DeviceEventDisconnect = 16,
  DeviceEventSpeakerVolUp = 17,
  DeviceEventSpeakerVolDown = 18,
  DeviceEventMicrophoneVolUp = 19,
  DeviceEventMicrophoneVolDown = 20
} DeviceEvent;

typedef void (*DeviceEventCallback)(int32_t event, uint32_t wParam, uint32_t lParam, void* context);

/* The exports, by name. OpenDevice replaces an earlier device; the context comes back
 * unchanged with every event. */
int OpenDevice(DeviceEventCallback callback, void* context);
int CloseDevice(void);
int Poll(void);
int SetOnHook(int onHook);
int Dial(const char* number);
int Hangup(void);
int Flash(void);
/* reserved: the host passes 0; libraries read only hold. */
int SetHold(int hold, intptr_t reserved);
int SelectLine(int line);
int SetSpeakerPhone(int on);
int SetRing(int ring);
int SetDialTone(int on);
int CallPickup(void);
int SetMute(int mute);
int SetMsg(const char* text);
int SetCallerMsg(const char* text);
int SetFailedMsg(const char* text);
/* Lower-case "f": the name every library exports. */
int SetWaitforAnswerMsg(const char* text);
int SetTalkingMsg(const char* text);
int SetAccountState(int state);
/* 0: no name. The host never calls it nor qtxGetVersion. */
const char* GetName(void);
/* 1.0 */
float qtxGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
