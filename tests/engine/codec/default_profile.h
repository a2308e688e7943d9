// Codec tests' shared helper: the codec manager's default profile of one codec id, held by the
// caller; a refused id fails the running test and yields an empty pointer.
#pragma once

#include <gtest/gtest.h>

#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_profile.h"

namespace qtx {

inline AutoPtr<CodecProfile> DefaultProfile(int id) {
  CodecProfile* p = nullptr;
  EXPECT_EQ(CodecManager::GetInstance().CreateDefaultProfile(id, &p), 0) << id;
  AutoPtr<CodecProfile> a(p);
  if (p) p->Release();
  return a;
}

}  // namespace qtx
