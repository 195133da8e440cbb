// A fresh simulated device tree for each case, with the USB ancestors in place and
// no fault injections left over; the registrations present at the start are kept.
#pragma once
#include <gtest/gtest.h>

#include "KestrelPlatform.h"
#include "SimPnp.h"
#include "kwin32/testing.h"

namespace pnptest {

class PnpWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simpnp::Reset();
    kwin32::FailClearAll();
    registrationsBefore_ = simpnp::RegistrationCount();
    usb_ = simpnp::AddUsbAncestors();
  }
  void TearDown() override {
    kwin32::FailClearAll();
    simpnp::Reset();
  }
  size_t NewRegistrations() const { return simpnp::RegistrationCount() - registrationsBefore_; }

  size_t registrationsBefore_ = 0;
  simpnp::UsbAncestors usb_;
};

}  // namespace pnptest
