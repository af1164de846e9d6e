/*
 * Sets up two FidoNet systems in one scratch folder, ours at 2:280/1 and a link at 2:280/2, and
 * lets them exchange files through a binkd on either side. The constructor joins the folders of
 * the programs, install writes our configuration and makes the folders and bases, and only then
 * can run and call_link do useful work. The path form decides how our folders are written in the
 * configuration and where they lie on the host.
 */
#include "interop/network.h"

#include <filesystem>

namespace marlvex::interop {

namespace fs = std::filesystem;

const std::vector<std::string> kAllPeers = {"binkd", "crashmail", "crashwrite", "zip",  "unzip",
                                            "arj",   "arc",       "lha",        "lhasa"};

namespace {

constexpr const char kSessionPassword[] = "BINKPW";

// The base folders and the MSGS file name of each.
struct BaseFolder {
  const char* folder;
  const char* file;
};
// msgs, install and all_bases share this table, but config has its own folder list: a new base
// needs a row in both.
constexpr BaseFolder kBases[] = {
    {"PCB/ONE", "MSGS"}, {"PCB/TWO", "MSGS"}, {"PCB/NET", "MATRIX"}, {"PCB/LOST", "LOST"}};

std::string our_root(const testing::ScratchDir& dir) { return dir / "ours"; }

}  // namespace

// host() is called while the members are still being built. It reads form and dir, so the class
// must declare both before our_binkd.
Network::Network(PathForm f, const std::string& link_packer)
    : form(f),
      ours(our_root(dir)),
      link(dir / "link", "2:280/2"),
      our_binkd(dir / "our-binkd", "2:280/1", host("OUT")),
      link_binkd(dir / "link-binkd", "2:280/2", link.outbound()) {
  our_binkd.set_inbound(host("IN"));
  link_binkd.set_inbound(link.inbound());
  // Marlvex's packets carry no password: the link expects none from us.
  link.node("2:280/1", link_packer, "", "PACKNETMAIL");
  link.area("MARLVEX.ONE", {"2:280/1"});
  link.area("MARLVEX.TWO", {"2:280/1"});
  link.route("*:*/*.*", "2:280/1");
}

// The same folder as host() in the configuration's spelling. In DOS form "PCB/ONE" becomes
// C:\PCB\ONE here and ours/c/PCB/ONE there; run joins the two by MARLVEX_DRIVE_C.
std::string Network::cfg(const std::string& rel) const {
  if (form == PathForm::kPosix) return host(rel);
  std::string p = "C:\\" + rel;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string Network::host(const std::string& rel) const {
  return our_root(dir) + (form == PathForm::kDos ? "/c/" : "/") + rel;
}

std::string Network::msgs(const std::string& area) const {
  for (const auto& b : kBases)
    if (area == b.folder) return host(area) + "/" + b.file;
  return host(area) + "/MSGS";
}

std::string Network::config(const std::string& node_lines) const {
  std::string c =
      "ORIGIN 2:280/1\n"
      "SYSOP Our Sysop\n"
      "TAG Marlvex Test BBS (2:280/1)\n"
      "INTERFACE BINKLEY\n";
  const std::pair<const char*, const char*> folders[] = {
      {"PACKET", "OUT"},
      {"FILE", "IN"},
      {"WORK", "WORK"},
      {"MAIL", "NETMAIL"},
      {"NET_MAIL", "PCB/NET"},
      {"LOST_MAIL", "PCB/LOST"},
      {"AREA 1 MARLVEX.ONE", "PCB/ONE"},
      {"AREA 2 MARLVEX.TWO", "PCB/TWO"},
  };
  for (const auto& [keyword, folder] : folders)
    c += std::string(keyword) + " " + cfg(folder) + "\n";
  // node_lines follow the link's NODE line directly, so leading lines such as "COMPRESS ZIP" apply
  // to 2:280/2 until another NODE line comes.
  return c + "NODE 2:280/2 1,2\n" + node_lines;
}

::testing::AssertionResult Network::install(const std::string& node_lines) {
  ours.write_config(config(node_lines));
  for (const char* d : {"OUT", "IN", "WORK", "NETMAIL"}) fs::create_directories(host(d));
  for (const auto& b : kBases) {
    auto made = create_base(msgs(b.folder));
    if (!made) return made;
  }
  return ::testing::AssertionSuccess();
}

testing::RunResult Network::run(const std::vector<std::string>& args) const {
  if (form == PathForm::kDos) return ours.run(args, {"MARLVEX_DRIVE_C=" + our_root(dir) + "/c"});
  return ours.run(args);
}

::testing::AssertionResult Network::call_link() {
  // The daemons are set up once, at the first call. The link must listen before our side is given
  // its port; if listening fails, linked_ stays false and the next call tries again.
  if (!linked_) {
    link_binkd.link("2:280/1", kSessionPassword);
    auto listening = link_binkd.listen();
    if (!listening) return listening;
    our_binkd.link("2:280/2", kSessionPassword, link_binkd.port());
    if (form == PathForm::kDos) {
      // The flow lines name C:\OUT\...: the drive's folder, then the separators.
      our_binkd.ftrans("C:\\", our_root(dir) + "/c/");
      // This rule comes after the drive rule: with the backslashes already turned, "C:\" would
      // match nothing.
      our_binkd.ftrans("\\", "/");
    }
    linked_ = true;
  }
  BinkdSession s = our_binkd.poll("2:280/2");
  if (s.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the session with the link failed\n"
                                       << s.failure << s.log;
}

std::vector<std::string> Network::flow_lines() const {
  std::string text = file_text(host("OUT") + "/" + flow_file_name("2:280/2", "flo"));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      // An unfinished last line is marked so that a comparison shows it: "a\r\nb" gives "a" and "b
      // (no CR LF)". A final CR LF adds no empty entry.
      lines.push_back(text.substr(at) + " (no CR LF)");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> all_bases(const Network& net) {
  std::vector<std::string> paths;
  for (const auto& b : kBases) paths.push_back(net.msgs(b.folder));
  return paths;
}

}  // namespace marlvex::interop
