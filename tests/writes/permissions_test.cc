// The files the real binary writes beside and renames into place (the
// file-attach *.MSG, MARLVEX.STA, MARLVEX.CNF, the .DUP) get the permissions
// that the umask gives any new file, as the files it writes in place do; a
// file that is rewritten keeps the mode it had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "import/packet_builder.h"
#include "support/limited_run.h"

namespace marlvex {
namespace {

using testing::ChildLimits;
using testing::echomail;
using testing::packet_header;
using testing::packet_of;
using testing::run_marlvex_limited;
using testing::run_program;
using testing::ScratchDir;
using testing::TestMessage;
using testing::write_bytes;

const std::string kPcbmsg = PCBMSG_BINARY;

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// EXPORT sends one message of the DUPE area ECHO.ONE to 2:280/2 by a
// FrontDoor file attach; IMPORT then tosses a packet from 2:280/2 into it.
struct Installation {
  Installation() {
    for (const char* dir : {"out", "in", "work", "mail", "fd", "bbs/one", "bbs/net", "bbs/lost"})
      std::filesystem::create_directories(d / dir);
    write_bytes(d / "MARLVEX.CFG",
                "ORIGIN 2:280/1\nINTERFACE FRONTDOOR\nNET_MAIL " + d / "bbs/net" + "\nLOST_MAIL " +
                    d / "bbs/lost" + "\nPACKET " + d / "out" + "\nFILE " + d / "in" + "\nWORK " +
                    d / "work" + "\nMAIL " + d / "mail" + "\nFRONTDOOR " + d / "fd" +
                    "\nAREA 1 ECHO.ONE " + d / "bbs/one" + " DUPE\nNODE 2:280/2 1\n");
    for (const char* b : {"bbs/one/MSGS", "bbs/net/MATRIX", "bbs/lost/LOST"})
      EXPECT_EQ(run_program(kPcbmsg, {"create", d / b}, d.path()).exit_code, 0);
    EXPECT_EQ(run_program(kPcbmsg, {"post", d / "bbs/one/MSGS", "--subject", "Out"}, d.path(), {},
                          "Hello\n")
                  .exit_code,
              0);
    TestMessage in;
    in.orig_node = 2;
    in.dest_node = 1;
    in.text = echomail("ECHO.ONE", "\x01MSGID: 2:280/2 1\rHello back\r");
    write_bytes(d / "work/00000001.PKT", packet_of({in}, packet_header(2, 280, 2)));
  }

  void run_both(mode_t umask) {
    for (const char* command : {"EXPORT", "IMPORT"}) {
      auto r = run_marlvex_limited(d.path(), {command}, ChildLimits{{}, umask});
      ASSERT_EQ(r.exit_code, 0) << command << ": " << r.out << r.err;
    }
    ASSERT_FALSE(std::filesystem::exists(d / "work/00000001.PKT"));
  }

  ScratchDir d;
};

const char* const kRenamedFiles[] = {"mail/2.msg", "MARLVEX.STA", "MARLVEX.CNF",
                                     "bbs/one/MSGS.DUP"};

TEST(Permissions, NewFilesFollowTheUmask) {
  for (mode_t umask : {mode_t{022}, mode_t{002}, mode_t{077}, mode_t{027}}) {
    SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << umask);
    Installation in;
    in.run_both(umask);
    for (const char* file : kRenamedFiles) EXPECT_EQ(mode_of(in.d / file), 0666 & ~umask) << file;
    EXPECT_EQ(mode_of(in.d / "MARLVEX.LOG"), 0666 & ~umask) << "as a file written in place";
  }
}

TEST(Permissions, RewrittenFileKeepsItsMode) {
  Installation in;
  const std::pair<const char*, mode_t> kept[] = {
      {"MARLVEX.STA", 0600}, {"MARLVEX.CNF", 0640}, {"bbs/one/MSGS.DUP", 0660}};
  for (const auto& [file, mode] : kept) {
    write_bytes(in.d / file, "");
    ::chmod((in.d / file).c_str(), mode);
  }
  in.run_both(002);
  for (const auto& [file, mode] : kept) {
    EXPECT_GT(std::filesystem::file_size(in.d / file), 0u) << file << " is rewritten";
    EXPECT_EQ(mode_of(in.d / file), mode) << file;
  }
}

}  // namespace
}  // namespace marlvex
