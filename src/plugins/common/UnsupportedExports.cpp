// The exports neither headset library supports, and its name and version, linked into both.

// The exports keep default visibility (first declared here); the version script lists them.
#pragma GCC visibility push(default)
#include "plugins/interface/HeadsetPlugin.h"
#pragma GCC visibility pop

extern "C" {

int Poll(void) { return 0; }
int Dial(const char*) { return 1; }
int Flash(void) { return 1; }
int SelectLine(int) { return 1; }
int SetSpeakerPhone(int) { return 1; }
int SetDialTone(int) { return 1; }
int SetMsg(const char*) { return 1; }
int SetCallerMsg(const char*) { return 1; }
int SetFailedMsg(const char*) { return 1; }
int SetWaitforAnswerMsg(const char*) { return 1; }
int SetTalkingMsg(const char*) { return 1; }
int SetAccountState(int) { return 1; }
const char* GetName(void) { return nullptr; }
float qtxGetVersion(void) { return 1.0f; }

}  // extern "C"
