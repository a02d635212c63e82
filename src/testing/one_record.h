// Runs a named collector (GetCpuUsage, ...) the way the report cycle does,
// for its test: it must put exactly one record into its channel and signal
// the counter once before it returns.
#pragma once

#include <gtest/gtest.h>

#include "lib/channels/create.h"
#include "lib/config/config.h"

namespace quorvane::testing {

// The record collector put, once it is checked that the collector
// signalled the counter before returning. A collector that puts no record
// holds the test here (the cycle would hang the same way).
template <class T>
T OneRecord(void (*collector)(const Config&, Channel<T>&, WaitGroup&), const Config& cfg) {
  Channel<T> out;
  WaitGroup wg;
  wg.Add(1);
  collector(cfg, out, wg);
  EXPECT_EQ(wg.Count(), 0) << "the collector returned without signalling once";
  return out.Take();
}

}  // namespace quorvane::testing
