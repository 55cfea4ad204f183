#pragma once
// A GoogleTest fixture with the fake backend listening on 127.0.0.1 (port
// chosen by the system), for every subsystem whose tests talk to the backend.

#include <gtest/gtest.h>

#include <memory>

#include "fake_backend/fake_backend.h"

namespace corvalen::fake {

class FakeBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }

  std::unique_ptr<FakeBackend> server_;
};

}  // namespace corvalen::fake
