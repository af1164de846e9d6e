// The patterns that pick the program's own temporary files out of folders
// that also hold the sysop's and the mailer's files: a near miss stays.
#include "util/name_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace marlvex::util {
namespace {

struct Case {
  const char* name;
  const char* pattern;
  LetterCase letters;
  bool matches;
};

constexpr LetterCase kExact = LetterCase::kExact;
constexpr LetterCase kEither = LetterCase::kEither;

const Case kCases[] = {
    // the state file and the like, staged under a process ID
    {"MARLVEX.CNF.1234.tmp", "MARLVEX.@@@.#.tmp", kEither, true},
    {"marlvex.sta.7.TMP", "MARLVEX.@@@.#.tmp", kEither, true},
    {"MARLVEX.CNF..tmp", "MARLVEX.@@@.#.tmp", kEither, false},
    {"MARLVEX.CNF.12a.tmp", "MARLVEX.@@@.#.tmp", kEither, false},
    {"MARLVEX.CN.1234.tmp", "MARLVEX.@@@.#.tmp", kEither, false},
    {"MARLVEX.CNF1.1234.tmp", "MARLVEX.@@@.#.tmp", kEither, false},
    {"MARLVEX.C1F.1234.tmp", "MARLVEX.@@@.#.tmp", kEither, false},
    {"MARLVEX.CNF.1234.tmp.bak", "MARLVEX.@@@.#.tmp", kEither, false},
    {"MARLVEX.CNF.1234.tm", "MARLVEX.@@@.#.tmp", kEither, false},
    {"MARLVEXXCNF.1234.tmp", "MARLVEX.@@@.#.tmp", kEither, false},
    // a staged *.MSG file
    {"12.msg.4321.tmp", "#.msg.#.tmp", kEither, true},
    {"12.MSG.4321.TMP", "#.msg.#.tmp", kEither, true},
    {"12.msg", "#.msg.#.tmp", kEither, false},
    {".msg.4321.tmp", "#.msg.#.tmp", kEither, false},
    {"x12.msg.4321.tmp", "#.msg.#.tmp", kEither, false},
    // an archiver adapter's private folder
    {".marlvex.aB3xY9", ".marlvex.??????", kExact, true},
    {".marlvex.aB3xY", ".marlvex.??????", kExact, false},
    {".marlvex.aB3xY9z", ".marlvex.??????", kExact, false},
    {".marlvex.aB3-Y9", ".marlvex.??????", kExact, false},
    {".MARLVEX.aB3xY9", ".marlvex.??????", kExact, false},
    // forwarding records and packets written under their temporary names
    {"0a1B2c3D.FWD.99.tmp", "%%%%%%%%.FWD.#.tmp", kExact, true},
    {"0a1b2c3g.FWD.99.tmp", "%%%%%%%%.FWD.#.tmp", kExact, false},
    {"0a1b2c3.FWD.99.tmp", "%%%%%%%%.FWD.#.tmp", kExact, false},
    {"0a1b2c3d.fwd.99.tmp", "%%%%%%%%.FWD.#.tmp", kExact, false},
    {"0a1b2c3d.PKT.tmp", "%%%%%%%%.PKT.tmp", kExact, true},
    {"README00.PKT.tmp", "%%%%%%%%.PKT.tmp", kExact, false},
    {"0a1b2c3d.PKT.tmp~", "%%%%%%%%.PKT.tmp", kExact, false},
    {"0a1b2c3d.PKT", "%%%%%%%%.PKT.tmp", kExact, false},
    {"", "%%%%%%%%.PKT.tmp", kExact, false},
    // bytes outside ASCII are no letters or digits, in either case rule
    {"MARLVEX.C\xc3\x9c.1.tmp", "MARLVEX.@@@.#.tmp", kEither, false},
    {".marlvex.ab\xe9\xe9\xe9\xe9", ".marlvex.??????", kExact, false},
};

TEST(NamePattern, OwnTemporaryNamesMatchAndNearMissesDoNot) {
  for (const Case& c : kCases)
    EXPECT_EQ(name_matches(c.name, c.pattern, c.letters), c.matches)
        << '"' << c.name << "\" against \"" << c.pattern << '"';
}

}  // namespace
}  // namespace marlvex::util
