#include "app/options/GeneralOptionsEnums.h"

const TEnumTuples& CPropertyCallRecordingFormatStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"wav", eCallRecordingFormatWav}, {u"mp3", eCallRecordingFormatMp3}};
  return table;
}

const TEnumTuples& CPropertyCallRecordingModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"mixed", eCallRecordingMixed},
                                    {u"local", eCallRecordingLocal},
                                    {u"remote", eCallRecordingRemote},
                                    {u"stereo", eCallRecordingStereo}};
  return table;
}

const TEnumTuples& CPropertyTranferRequestStyleStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"accept", eOnTransferRequestAccept}, {u"reject", eOnTransferRequestReject}};
  return table;
}
