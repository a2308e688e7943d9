// Test fixture of a host that binds the engine: fills its function table (which registers the
// managers of engine start-up) and creates a callback table; the engine is stopped and the
// table freed after each test. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/api/entries.h"

namespace enginetest {

class HostTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.assign(432, nullptr);
    reinterpret_cast<int32_t*>(table_.data())[0] = 98;
    ASSERT_EQ(qtxFillFunctionTable(table_.data()), 0);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
  }
  void TearDown() override {
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
  }
  std::vector<qtx_slot> table_;
  qtx_slot* callbacks_ = nullptr;
};

}  // namespace enginetest
