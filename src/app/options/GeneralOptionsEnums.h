// The text enums of the general options: call recording format and channel mode (values
// the engine takes unchanged) and the answer to a transfer request received in a call.
#pragma once

#include "app/framework/PropertyEnum.h"

enum eCallRecordingFormat_tag : int { eCallRecordingFormatWav = 0, eCallRecordingFormatMp3 = 1 };
enum eCallRecording_tag : int {
  eCallRecordingMixed = 0,
  eCallRecordingLocal = 1,
  eCallRecordingRemote = 2,
  eCallRecordingStereo = 3,
};
enum eOnTransferRequestMode_tag : int { eOnTransferRequestAccept = 0, eOnTransferRequestReject = 1 };

struct CPropertyCallRecordingFormatStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyCallRecordingModeStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyTranferRequestStyleStrings {
  static const TEnumTuples& ENUMTuples();
};

using CPropertyCallRecordingFormat =
    TPropertyTextEnum<CPropertyCallRecordingFormatStrings, eCallRecordingFormat_tag, (eCallRecordingFormat_tag)0>;
using CPropertyCallRecordingMode =
    TPropertyTextEnum<CPropertyCallRecordingModeStrings, eCallRecording_tag, (eCallRecording_tag)0>;
using CPropertyTransferRequestStyle =
    TPropertyTextEnum<CPropertyTranferRequestStyleStrings, eOnTransferRequestMode_tag, (eOnTransferRequestMode_tag)0>;
