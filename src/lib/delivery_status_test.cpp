/*
 * Compares the status texts with exact strings, from the startup line through the report line to
 * the fragments that tell what holds or slows the next cycle. Some cases append WhatHolds or
 * BusyPaceText to a ReportStatus result, which checks that the separators join without a gap or a
 * doubled "; ". Times are made by hand, so no case depends on the clock or the time zone.
 */
#include "lib/delivery_status.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The date fields stay zero, which is no real calendar day; that is enough here, as the expected
// texts show hours, minutes and seconds alone. At(9, 5, 0) must come out as "09:05:00", padded to
// two digits.
std::tm At(int hour, int minute, int second) {
  std::tm t{};
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(DeliveryStatus, Texts) {
  struct Case {
    // Filled while the table is built, so every call has run before the first comparison. A case
    // passing false and "" must give the "could not be read" wording; the same false with a reason
    // must give "configuration refused".
    std::string got;
    std::string want;
  } cases[] = {
      {StartupStatus("0.1.0+deb12u1", true, "", At(14, 0, 30)),
       "quorvane 0.1.0+deb12u1; configuration read from /home/tavik/agent/config; first report at "
       "14:00:30"},
      {StartupStatus("0.1.0", false, "", At(9, 5, 0)),
       "quorvane 0.1.0; configuration read (defaults: /home/tavik/agent/config could not be read); "
       "first report at 09:05:00"},
      {StartupStatus(
           "0.1.0", false,
           "someone other than root can write /home/tavik/agent: owner uid 1000, mode 0755",
           At(9, 5, 0)),
       "quorvane 0.1.0; configuration refused (defaults: someone other than root can write "
       "/home/tavik/agent: owner uid 1000, mode 0755); first report at 09:05:00"},
      {ReportStatus("0.1.0+deb12u1", {true, "200 OK"}, At(14, 0, 30)),
       "quorvane 0.1.0+deb12u1; last report 14:00:30: answered 200 OK"},
      {ReportStatus("0.1.0+deb12u1", {true, "401 Unauthorized"}, At(0, 0, 0)),
       "quorvane 0.1.0+deb12u1; last report 00:00:00: answered 401 Unauthorized"},
      {ReportStatus("0.1.0+deb12u1", {true, "500 Internal Server Error"}, At(23, 59, 59)),
       "quorvane 0.1.0+deb12u1; last report 23:59:59: answered 500 Internal Server Error"},
      {ReportStatus("0.1.0+deb12u1", {false, "Post \"http://user:***@x/m\": connection refused"},
                    At(14, 1, 0)),
       "quorvane 0.1.0+deb12u1; last report 14:01:00: not delivered: Post \"http://user:***@x/m\": "
       "connection refused"},
      {ReportStatus("0.1.0", {true, "200 OK"}, At(14, 3, 0),
                    {{"website sizes", At(14, 0, 30), "/srv/sites/shop/nfs"},
                     {"agent version", At(14, 1, 40), ""}}),
       "quorvane 0.1.0; last report 14:03:00: answered 200 OK; waiting on the website sizes since "
       "14:00:30 (/srv/sites/shop/nfs); waiting on the agent version since 14:01:40"},
      // During a cycle: the last report's part, then what holds the next.
      {ReportStatus("0.1.0", {true, "200 OK"}, At(14, 0, 0)) +
           WhatHolds({{"website sizes", At(14, 0, 30)}},
                     {{"site listing", At(13, 58, 0),
                       "/srv/sites/nfs/media; mount: nfs4 127.0.0.1:/srv/nfs on /srv/sites/nfs"}}),
       "quorvane 0.1.0; last report 14:00:00: answered 200 OK; reading the website sizes since "
       "14:00:30; waiting on the site listing since 13:58:00 (/srv/sites/nfs/media; mount: nfs4 "
       "127.0.0.1:/srv/nfs on /srv/sites/nfs)"},
      {WhatHolds({}, {}), ""},
      {ReportStatus("0.1.0", {true, "200 OK"}, At(14, 0, 0)) + BusyPaceText(At(14, 2, 55)),
       "quorvane 0.1.0; last report 14:00:00: answered 200 OK; the processors are busy: next "
       "cycle by 14:02:55"},
      {ReportStatus("0.1.0", {true, "200 OK"}, At(14, 0, 0)) + BusyPaceText(At(14, 0, 30), 5),
       "quorvane 0.1.0; last report 14:00:00: answered 200 OK; the processors are busy: next "
       "cycle by 14:00:30, the walks at nice 5"},
  };
  // EXPECT_EQ carries on after a mismatch, so one wrong text does not hide the others. The cases
  // have no names: the two strings printed on failure tell which one it was.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace quorvane
