// Bundles of every COMPRESS type between our adapters (Debian's zip, arc,
// arj and lha under the DOS archivers' command lines) and crashmail, which
// packs with the same Debian tools and recognises a bundle by its first
// bytes: first the adapters and crashmail alone, then marlvex's EXPORT and
// IMPORT with a real link.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "interop/network.h"

namespace marlvex::interop {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScratchDir;

// One row of what is needed to run a type both ways. The fixed arguments come first; the tests add
// the bundle and then the packet when packing, or the bundle and then the target folder when
// unpacking.
struct Archiver {
  const char* type;  // COMPRESS type, and crashmail's packer name
  const char* pack;  // adapter and its first arguments
  std::vector<std::string> pack_args;
  const char* unpack;
  std::vector<std::string> unpack_args;
};

// The table is static, so the returned reference stays valid after the call. An unknown type gets
// the ZIP row and no error, so a new type needs a row here before it is added to the test values.
const Archiver& archiver(const std::string& type) {
  static const Archiver kArchivers[] = {
      {"ZIP", "PKZIP", {"-M"}, "PKUNZIP", {"-O"}},
      {"ARC", "PKARC", {"-M"}, "PKXARC", {"-R"}},
      {"ARJ", "ARJ", {"M"}, "ARJ", {"E", "-U"}},
      {"LZH", "LZH", {"M"}, "LZH", {"E"}},
  };
  for (const auto& a : kArchivers)
    if (type == a.type) return a;
  return kArchivers[0];
}

// Gives the full path in the source tree, so the adapter is run from there and not looked up along
// PATH.
std::string adapter(const char* name) {
  return std::string(MARLVEX_SOURCE_DIR) + "/adapters/" + name;
}

// The archive's own signature at its start.
bool has_signature(const std::string& type, const std::string& bytes) {
  if (type == "ZIP") return bytes.compare(0, 4, "PK\x03\x04") == 0;
  if (type == "ARC") return !bytes.empty() && bytes[0] == '\x1a';
  if (type == "ARJ") return bytes.compare(0, 2, "\x60\xea") == 0;
  return bytes.size() > 7 && bytes.compare(2, 3, "-lh") == 0 && bytes[6] == '-';
}

// The type becomes the end of the test's name. Such a name may hold only letters, digits and
// underscores.
std::string type_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// The link's crashmail and the adapters, without marlvex.
class AdaptersAndCrashmail : public ::testing::TestWithParam<std::string> {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so missing programs show up as one
  // clear failure per test.
  void SetUp() override { ASSERT_TRUE(peers_installed(kAllPeers)); }
  ScratchDir dir_;
};

// Follows a packet from our side to the link: crashwrite makes it, the adapter moves it into a
// bundle and crashmail tosses that from its inbound folder. The message found in the link's area
// proves that crashmail both recognised and unpacked the archive.
TEST_P(AdaptersAndCrashmail, AdapterBundleIsTossedByCrashmail) {
  const Archiver& a = archiver(GetParam());
  Crashmail link(dir_ / "link", "2:280/2");
  link.node("2:280/1", a.type, "");
  link.area("MARLVEX.ONE", {"2:280/1"});
  CrashwriteMessage m;
  m.from_address = "2:280/1";
  m.to_address = "2:280/2";
  m.area = "MARLVEX.ONE";
  m.subject = std::string("Packed by ") + a.pack;
  m.text = "Bundle contents\n";
  const std::string packet = crashwrite(dir_ / "staging", m);
  ASSERT_FALSE(packet.empty());
  // The name is the sender's address minus the receiver's: net 280 - 280 = 0 and node 1 - 2 = -1,
  // which is ffff in 16 bits.
  const std::string bundle = link.inbound() + "/0000ffff.MO0";
  std::vector<std::string> args = a.pack_args;
  args.push_back(bundle);
  args.push_back(packet);
  ProgramResult packed = run_to_end(adapter(a.pack), args, dir_.path());
  ASSERT_EQ(packed.exit_code, 0) << packed.failure << packed.output;
  EXPECT_FALSE(fs::exists(packet)) << "the packet is moved into the bundle";
  EXPECT_TRUE(has_signature(a.type, read_bytes(bundle)));

  ProgramResult r = link.toss();
  // An empty inbound folder means the bundle was accepted and used up.
  EXPECT_EQ(file_names(link.inbound()), std::vector<std::string>{}) << r.output;
  auto stored = link.messages("MARLVEX.ONE");
  ASSERT_EQ(stored.size(), 1u) << r.output;
  EXPECT_EQ(stored[0].subject, m.subject);
}

// The opposite way: crashmail packs a message for 2:280/1, and the adapter unpacks the bundle into
// an empty folder. The packet is then decoded, so the test sees damaged content and not just a
// missing file.
TEST_P(AdaptersAndCrashmail, CrashmailBundleUnpacksThroughTheAdapter) {
  const Archiver& a = archiver(GetParam());
  Crashmail link(dir_ / "link", "2:280/2");
  link.node("2:280/1", a.type, "");
  link.area("MARLVEX.ONE", {"2:280/1"});
  CrashwriteMessage m;
  m.from_address = "2:280/2";
  m.area = "MARLVEX.ONE";
  m.subject = std::string("Packed by crashmail ") + a.type;
  m.text = "Bundle contents\n";
  const std::string staging = dir_ / "staging";
  ASSERT_FALSE(crashwrite(staging, m).empty());
  ProgramResult r = link.toss_dir(staging);
  std::vector<std::string> bundles = file_names(link.bundle_dir());
  // crashmail keeps its own cmindex file in this folder. It is taken out of the list so that the
  // count below is the number of bundles.
  bundles.erase(std::remove(bundles.begin(), bundles.end(), "cmindex"), bundles.end());
  ASSERT_EQ(bundles.size(), 1u) << r.output;
  const std::string bundle = link.bundle_dir() + "/" + bundles[0];
  EXPECT_TRUE(has_signature(a.type, read_bytes(bundle)));

  const std::string work = dir_ / "work";
  fs::create_directories(work);
  std::vector<std::string> args = a.unpack_args;
  args.push_back(bundle);
  // The slash at the end marks the argument as a folder, the way marlvex passes its own stage
  // folder.
  args.push_back(work + "/");
  ProgramResult unpacked = run_to_end(adapter(a.unpack), args, dir_.path());
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.failure << unpacked.output;
  auto files = file_names(work);
  ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
  auto p = decode_packet(read_bytes(work + "/" + files[0]));
  ASSERT_TRUE(p);
  // The packet must be addressed to 2:280/1, the node the area is linked to, though the message
  // itself names no receiver.
  EXPECT_EQ(p->dest_net, 280);
  EXPECT_EQ(p->dest_node, 1);
  ASSERT_EQ(p->messages.size(), 1u);
  EXPECT_EQ(p->messages[0].subject, m.subject);
}

// Four types and two tests give eight runs.
INSTANTIATE_TEST_SUITE_P(Types, AdaptersAndCrashmail, ::testing::Values("ZIP", "ARC", "ARJ", "LZH"),
                         type_name);

// The bundle coming in keeps crashmail's name (matched by its content), or
// is named the classic way, by the net and node differences, as a FrontDoor
// era tosser names it (matched to the node, whose COMPRESS decides).
enum class Naming { kCrashmail, kClassic };

// The parameter pairs a type with a way of naming, so each type goes through both ways of choosing
// the unarchiver.
class RoundTrip : public ::testing::TestWithParam<std::tuple<std::string, Naming>> {};

// Each half checks the signature before the other program reads the bundle, so a failure shows
// whether packing or unpacking went wrong. The two halves use different subjects, so the message
// that comes back cannot be mistaken for the one that was sent.
TEST_P(RoundTrip, BundlesGoOutAndComeBackThroughTheAdapters) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  const auto& [type, naming] = GetParam();
  Network net(PathForm::kPosix, type);
  // The COMPRESS line goes into our configuration, while the type given to Network above sets up
  // the rest, so both sides work with the same type.
  ASSERT_TRUE(net.install("COMPRESS " + type + "\n"));
  ASSERT_TRUE(post(net.msgs("PCB/ONE"), "FIRST LAST", "ALL", "Out by " + type, "Going out\n"));

  testing::RunResult r = net.run({"EXPORT"});
  if (not_built(r)) GTEST_FAIL() << "marlvex EXPORT is not built yet";
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string out_bundle = net.host("OUT") + "/0000ffff.MO0";
  EXPECT_TRUE(has_signature(type, read_bytes(out_bundle))) << r.out;
  // The first call carries our bundle to the link. The second one, further down, is needed to
  // fetch the link's answer, which does not exist yet.
  ASSERT_TRUE(net.call_link());
  ProgramResult toss = net.link.toss();
  auto at_link = net.link.messages("MARLVEX.ONE");
  ASSERT_EQ(at_link.size(), 1u) << toss.output;
  EXPECT_EQ(at_link[0].subject, "Out by " + type);

  CrashwriteMessage m;
  m.from_address = "2:280/2";
  m.area = "MARLVEX.ONE";
  m.subject = "Back by " + type;
  m.origin = "Link BBS";
  m.text = "Coming back\n";
  const std::string staging = net.dir / "link-staging";
  ASSERT_FALSE(crashwrite(staging, m).empty());
  ProgramResult packed = net.link.toss_dir(staging);
  ASSERT_TRUE(net.call_link()) << packed.output;
  auto received = file_names(net.host("IN"));
  ASSERT_EQ(received.size(), 1u) << packed.output;
  EXPECT_TRUE(has_signature(type, read_bytes(net.host("IN") + "/" + received[0])));
  // 00000001 means the same net and a node number one higher than ours, the counterpart of the
  // 0000ffff that went out. With this name the node is found first and its COMPRESS type is used,
  // not the content.
  if (naming == Naming::kClassic)
    fs::rename(net.host("IN") + "/" + received[0], net.host("IN") + "/00000001.MO0");

  r = net.run({"IMPORT"});
  if (not_built(r)) GTEST_FAIL() << "marlvex IMPORT is not built yet";
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // IMPORT may end with exit code 0 without having touched the bundle. This check comes before the
  // one for an empty inbound folder, so that case is reported by its cause.
  if (naming == Naming::kCrashmail && net.ours.log().find(received[0]) == std::string::npos)
    GTEST_FAIL() << "IMPORT does not unpack bundles named by the clock yet (eight hexadecimal "
                    "digits and a day extension, matching no node by name, unpacked by their "
                    "content): "
                 << received[0] << " was not touched";
  EXPECT_EQ(file_names(net.host("IN")), std::vector<std::string>{}) << r.out << net.ours.log();
  auto messages = base_messages(net.msgs("PCB/ONE"));
  const BaseMessage* back = find_subject(messages, "Back by " + type);
  ASSERT_NE(back, nullptr) << r.out << net.ours.log();
  EXPECT_NE(back->text.find("Coming back"), std::string::npos) << back->text;
  // Finding the message is not enough: the message base must also be consistent after the import
  // has written to it.
  EXPECT_TRUE(base_is_sound(net.msgs("PCB/ONE")));
}

// Four types with two namings give eight runs. The function below joins both parts, as in
// ZIPClassicName, because the type alone would give two runs the same name.
INSTANTIATE_TEST_SUITE_P(Types, RoundTrip,
                         ::testing::Combine(::testing::Values("ZIP", "ARC", "ARJ", "LZH"),
                                            ::testing::Values(Naming::kCrashmail,
                                                              Naming::kClassic)),
                         [](const auto& info) {
                           return std::get<0>(info.param) +
                                  (std::get<1>(info.param) == Naming::kClassic ? "ClassicName"
                                                                               : "CrashmailName");
                         });

}  // namespace
}  // namespace marlvex::interop
