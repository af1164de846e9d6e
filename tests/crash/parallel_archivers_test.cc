// The links' archivers at the same time: the hub of the crash test (three
// links, ZIP and ARJ) runs EXPORT and TOSS with several archivers at once,
// and its links get the packets that one archiver at a time gives them; an
// archiver that fails among others leaves the others' bundles handed over
// once and its own packet beside its record for the next run.
#include <gtest/gtest.h>

#include <map>

#include "crash/crash_hub.h"
#include "outbound/forward_record.h"

namespace marlvex::testing::crash {
namespace {

struct Hub {
  ScratchDir scratch;
  ScratchDir fake;
  Feed feed;

  Hub() {
    become_subreaper();
    feed = build_template(d(), 40);
    write_bytes(d() + "/MARLVEX.CFG", config_text(d()));
  }

  std::string d() const { return scratch.path() + "/hub"; }

  // The run with that many archivers at a time, the fake archivers (when
  // written) found first.
  GroupResult marlvex(const std::string& command, const std::string& archivers) {
    const char* path = std::getenv("PATH");
    std::string search = path != nullptr ? path : "/usr/bin:/bin";
    if (fs::exists(fake.path() + "/ARJ")) search = fake.path() + ":" + search;
    return run_group(MARLVEX_BINARY, {command}, d(),
                     {"TZ=UTC", kNow, "MARLVEX_ADAPTERS=" + kAdapterDir,
                      "MARLVEX_ARCHIVERS=" + archivers, "PATH=" + search},
                     {}, nullptr);
  }

  // What the links get: for each flow file, the bundles it lists in their
  // order, and the packets in each with the time of the packet header
  // (year to second, bytes 4 to 15) blanked. A bundle listed for one link is
  // listed nowhere else.
  std::map<std::string, std::vector<std::string>> delivered(Findings& f) {
    std::map<std::string, std::vector<std::string>> out;
    std::map<std::string, int> listed;
    for (const std::string& name : names_in(d() + "/out")) {
      if (!ends_with(name, ".flo")) continue;
      const std::string flow = read_bytes(d() + "/out/" + name);
      for (std::size_t at = 0; (at = flow.find('^', at)) != std::string::npos;) {
        const std::size_t end = flow.find("\r\n", at);
        const std::string bundle = flow.substr(at + 1, end - at - 1);
        at = end;
        ++listed[bundle];
        std::vector<std::string>& got = out[name];
        got.push_back(bundle.substr(bundle.rfind('/') + 1));
        for (std::string packet : unpack_bundle(bundle, scratch.path() + "/unpack", f)) {
          if (packet.size() >= 16) packet.replace(4, 12, 12, '\0');
          got.push_back(packet);
        }
      }
    }
    for (const auto& [bundle, times] : listed)
      if (times != 1) f.fault(bundle + " listed " + std::to_string(times) + " times");
    return out;
  }
};

bool have(const char* tool) {
  return run_program("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
}

// The packets of every link after EXPORT and TOSS, with the archivers
// given at a time.
std::map<std::string, std::vector<std::string>> export_and_toss(const std::string& archivers) {
  Hub hub;
  for (const char* command : {"EXPORT", "TOSS"}) {
    GroupResult r = hub.marlvex(command, archivers);
    EXPECT_EQ(r.exit_code, 0) << command << " with " << archivers << ": " << r.out;
  }
  Findings f;
  auto got = hub.delivered(f);
  for (const std::string& fault : f.faults) ADD_FAILURE() << archivers << ": " << fault;
  return got;
}

TEST(ParallelArchivers, TheLinksGetWhatOneArchiverAtATimeGivesThem) {
  if (!have("zip") || !have("unzip") || !have("arj"))
    GTEST_FAIL() << "zip, unzip and arj are needed (apt-get install zip unzip arj)";
  const auto one = export_and_toss("1");
  // Three links: an export bundle and a forwarding bundle each.
  ASSERT_EQ(one.size(), 3u);
  for (const auto& [flow, got] : one) EXPECT_GE(got.size(), 4u) << flow;
  EXPECT_EQ(export_and_toss("3"), one);
}

TEST(ParallelArchivers, AFailedArchiverAmongOthersKeepsItsPacketForTheNextRun) {
  if (!have("zip") || !have("unzip") || !have("arj"))
    GTEST_FAIL() << "zip, unzip and arj are needed (apt-get install zip unzip arj)";
  const auto clean = export_and_toss("1");

  Hub hub;
  GroupResult exported = hub.marlvex("EXPORT", "3");
  ASSERT_EQ(exported.exit_code, 0) << exported.out;
  // ARJ (the archiver of 100/4) fails on packing; its unpacking works.
  write_bytes(hub.fake.path() + "/ARJ", "#!/bin/sh\n[ \"$1\" != M ] || { echo full >&2; exit 3; }\n"
                                        "exec '" + kAdapterDir + "/ARJ' \"$@\"\n");
  fs::permissions(hub.fake.path() + "/ARJ", fs::perms::owner_all);
  GroupResult failed = hub.marlvex("TOSS", "3");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.out.find("ERROR: Called program has returned exit code 3"), std::string::npos)
      << failed.out;

  // The other links have their forwarding bundles; 100/4 its export bundle
  // only, and its forwarding packet waits beside its record, which names the
  // bundle it is to go into.
  Findings f;
  auto got = hub.delivered(f);
  EXPECT_EQ(got["00640002.flo"], clean.at("00640002.flo"));
  EXPECT_EQ(got["00640006.flo"], clean.at("00640006.flo"));
  EXPECT_LT(got["00640004.flo"].size(), clean.at("00640004.flo").size());
  int records = 0;
  for (const std::string& name : names_in(hub.d() + "/out")) {
    if (!ends_with(name, ".FWD")) continue;
    ++records;
    const std::string bytes = read_bytes(hub.d() + "/out/" + name);
    auto record = outbound::decode_forward_record(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(record.has_value()) << name;
    EXPECT_EQ(record->node, (config::FtnAddress{2, 100, 4, 0}));
    EXPECT_FALSE(record->bundle.empty());
    EXPECT_TRUE(fs::exists(hub.d() + "/out/" + name.substr(0, 8) + ".PKT")) << name;
  }
  EXPECT_EQ(records, 1);

  // The next run, ARJ working again, sends it once.
  fs::remove(hub.fake.path() + "/ARJ");
  GroupResult next = hub.marlvex("TOSS", "3");
  EXPECT_EQ(next.exit_code, 0) << next.out;
  EXPECT_EQ(hub.delivered(f), clean);
  for (const std::string& fault : f.faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace marlvex::testing::crash
