/*
 * Feeds whole configuration texts to read_config_text and checks the filled Config or the reported
 * error. Two tables carry the bulk of it: one pairs a faulty text with its line, message and help
 * lines, the other pairs a good text with a function that inspects the result. Separate tests
 * cover what needs a prepared Config or a generated text: values left from an earlier reading,
 * full tables, warnings and notes. Those cases show that the order of lines matters, since a
 * detail line belongs to the latest NODE, AKA or AREA line before it.
 */
#include "config/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace marlvex::config {
namespace {

using Lines = std::vector<std::string>;

// The help lists are compared as whole vectors, so each string must match the reader's output
// exactly, down to tabs, trailing blanks and the newline at its end.
const Lines kCommandHelp = {
    "Valid commands: ORIGIN, TAG, SYSOP, NODE, AREA, AREA_MSGS, MAIL, PACKET, WORK,\n",
    "\tFILE, COMPRESS, FLOW_TYPE, NET_MAIL, LOST_MAIL, AKA, AKA_TAG,\n",
    "\tUSE_AKA, NET_TOSS, INTERFACE, NETWORK, IGNORE_ECHO, PCBOARD,\n",
    "\tFRONTDOOR, ZIP, UNZIP, ARC, UNARC, ARJ, UNARJ, LZH, UNLZH,\n",
    "\tDUPE_CHECK, DOMAIN, MAX_MSGS, AREA_LEVEL, NODE_LEVEL, NO_BELL\n",
};
const Lines kNodeHelp = {
    "Use this parameters: NODE nodedata area1#,area2#...\n",
    "nodedata - ZZZ:RRR/NNN.PPP or ZZZ:RRR/NNN or RRR/NNN\n",
    "           Z=zone, R=region, N=node, P=point \n",
    "area1#   - numbers of areas for this node, delimited with ','\n",
};
// Expected for a bad AREA line and also for a bad area list on a NODE line.
const Lines kAreaHelp = {
    "Use this parameters: AREA ### areaname areapath \n",
    " ###      - area number\n",
    " areaname - name of this area as it apears in FidoNet (max 20 char)\n",
    " areapath - location of PCBoard mesage base and index file (max 64 char)\n",
};
// Serves both ROUTE faults: an address that can't be read and one that matches no NODE.
const Lines kRouteHelp = {
    "Use this parameters: ROUTE nodedata \n",
    "nodedata - address of a NODE: ZZZ:RRR/NNN.PPP or ZZZ:RRR/NNN or RRR/NNN\n",
};
// One message serves DUPE_CHECK, MAX_MSGS, NODE_LEVEL and AREA_LEVEL alike, so "MAX_MSGS 12345" is
// expected to report it too.
const char kNumberError[] = "Incorrect DUPE_CHECK number (max. 9999)!";
// 65535 is accepted and 65536 is the first value refused. This differs from a part with six
// digits, such as 123456, which is expected to give the general NODE parameter error.
const char kAddressNumberError[] = "Incorrect address number (max. 65535)!";

const std::string kOrigin = "ORIGIN 2:280/5\n";

struct ErrorCase {
  std::string text;
  // Counts from 1 and skips empty and white-space-only lines, while comment lines do count. It is
  // 0 when the text yields no line at all.
  int line;
  std::string error;
  // Compared even when empty, so {} states that the error comes without help lines.
  Lines help;
};

const ErrorCase kErrorCases[] = {
    // Keywords.
    {"bogus keyword\n", 1, "invalid command BOGUS", kCommandHelp},
    {kOrigin + "Foo bar\n", 2, "invalid command FOO", kCommandHelp},
    {kOrigin + "origin_x 1\n", 2, "invalid command ORIGIN_X", kCommandHelp},
    {kOrigin + "TAGS x\n", 2, "invalid command TAGS", kCommandHelp},
    {" ORIGIN 2:280/5\n", 1, "invalid command ", kCommandHelp},
    {"\tORIGIN 2:280/5\n", 1, "invalid command ", kCommandHelp},
    {kOrigin + "\n\n\n  bogus x\n", 2, "invalid command BOGUS", kCommandHelp},
    {kOrigin + "; a\nTAG b\n\n;c\nx y\n", 5, "invalid command X", kCommandHelp},
    // ORIGIN must be given; the line is the final line count.
    {"", 0, "ORIGIN must be defined", {}},
    {"\nORIGIN 2:280/5\n", 0, "ORIGIN must be defined", {}},
    {"TAG x\nORIGIN\n", 2, "ORIGIN must be defined", {}},
    {"; only a comment\n\n", 1, "ORIGIN must be defined", {}},
    // The line length limit.
    {kOrigin + "TAG " + std::string(1021, 'x') + "\n",
     2,
     "line to long, max is 1024 characters!",
     {}},
    {";" + std::string(5000, ';'), 1, "line to long, max is 1024 characters!", {}},
    // Addresses.
    {"ORIGIN \n", 1, "NODE without data", {}},
    {"ORIGIN \t \n", 1, "NODE without data", {}},
    {"ORIGIN 280\n", 1, "incorrect NODE parameter", kNodeHelp},
    {"ORIGIN 2:280/5 extra\n", 1, "incorrect NODE parameter", kNodeHelp},
    {"ORIGIN 123456:280/5\n", 1, "incorrect NODE parameter", kNodeHelp},
    {kOrigin + "NODE \n", 2, "NODE without data", {}},
    {kOrigin + "NODE 2:280\n", 2, "incorrect NODE parameter", kNodeHelp},
    {kOrigin + "AKA 1\n", 2, "NODE without data", {}},
    {kOrigin + "AKA 1 280\n", 2, "incorrect NODE parameter", kNodeHelp},
    {kOrigin + "AKA 1 2:280/5 x\n", 2, "incorrect NODE parameter", kNodeHelp},
    // A number that no 16-bit address field holds, on any address line.
    {"ORIGIN 99999:99999/99999.99999\n", 1, kAddressNumberError, {}},
    {"ORIGIN 2:280/65536\n", 1, kAddressNumberError, {}},
    {kOrigin + "TAG x\nAKA 1 2:65536/1\n", 3, kAddressNumberError, {}},
    {kOrigin + "NODE 2:280/4.70000 1\n", 2, kAddressNumberError, {}},
    {kOrigin + "NODE 1/1\nNODE 70000:280/4 1\n", 3, kAddressNumberError, {}},
    // Characters after a number where an address part ends.
    {kOrigin + "NODE 2:28x/2 1\n", 2, "incorrect NODE parameter", kNodeHelp},
    {"ORIGIN 2x:280/5\n", 1, "incorrect NODE parameter", kNodeHelp},
    {"ORIGIN 2:280/5.1x\n", 1, "incorrect NODE parameter", kNodeHelp},
    {kOrigin + "AKA 1 2:280/5x\n", 2, "incorrect NODE parameter", kNodeHelp},
    {kOrigin + "NODE 2:280/5\t1,2\n", 2, "incorrect NODE parameter", kNodeHelp},
    {kOrigin + "NODE 2: 280/5 1\n", 2, "incorrect NODE parameter", kNodeHelp},
    // AKA and USE_AKA digits.
    {kOrigin + "AKA 10 2:280/5\n", 2, "Incorrect AKA number", {}},
    {kOrigin + "AKA 2:280/5\n", 2, "Incorrect AKA number", {}},
    {kOrigin + "NODE 2:280/1\nUSE_AKA 12\n", 3, "Incorrect USEAKA number!", {}},
    // Area lists.
    {kOrigin + "NODE 2:280/5 -3\n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "NODE 2:280/5 1,2x\n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "NODE 2:280/5 1-3-5\n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "NODE 2:280/5.1 123456\n", 2, "incorrect AREA parameter", kAreaHelp},
    // Numbers: five characters are an error for every numeric keyword.
    {kOrigin + "DUPE_CHECK 10000\n", 2, kNumberError, {}},
    {kOrigin + "DUPE_CHECK 00200\n", 2, kNumberError, {}},
    {kOrigin + "MAX_MSGS 12345\n", 2, kNumberError, {}},
    {kOrigin + "NODE 1/1\nNODE_LEVEL 99999\n", 3, kNumberError, {}},
    {kOrigin + "AREA 1 A P\nAREA_LEVEL abcde\n", 3, kNumberError, {}},
    // Enumerations.
    {kOrigin + "NODE 1/1\nCOMPRESS ZAP\n",
     3,
     "incorrect COMPRESS parameter",
     {"Use this parameters: COMPRESS type \n", " type - ZIP, ARC, ARJ, LZH\n"}},
    {kOrigin + "NODE 1/1\nCOMPRESS ARJ;x\n",
     3,
     "incorrect COMPRESS parameter",
     {"Use this parameters: COMPRESS type \n", " type - ZIP, ARC, ARJ, LZH\n"}},
    {kOrigin + "NODE 1/1\nCOMPRESS \n",
     3,
     "incorrect COMPRESS parameter",
     {"Use this parameters: COMPRESS type \n", " type - ZIP, ARC, ARJ, LZH\n"}},
    {kOrigin + "NODE 1/1\nFLOW_TYPE DIRECT\n",
     3,
     "incorrect FLOW_TYPE parameter",
     {"Use this parameters: FLOW_TYPE type \n", " type - NORMAL, HOLD, IMMEDIATE, CRASH\n"}},
    {kOrigin + "INTERFACE BINK\n",
     2,
     "incorrect INTERAFCE parameter",
     {"Use this parameters: INTERFACE type \n", " type - FRONTDOOR, BINKLEY, NONE\n"}},
    {kOrigin + "NETWORK YES\n",
     2,
     "incorrect NETWORK parameter",
     {"Use this parameters: METWORK switch \n", " switch - ON, OFF\n"}},
    {kOrigin + "IGNORE_ECHO 1\n",
     2,
     "incorrect IGNORE_ECHO parameter",
     {"Use this parameters: IGNORE_ECHO switch \n", " switch - ON, OFF\n"}},
    {kOrigin + "NO_BELL ONN\n",
     2,
     "incorrect NO_BELL parameter",
     {"Use this parameters: NO_BELL switch \n", " switch - ON, OFF\n"}},
    {kOrigin + "NET_TOSS ALL\n",
     2,
     "incorrect NET_MAIL parameter",
     {"Use this parameters: NET_MAIL type \n", " type - PCBOARD, FRONTDOOR, BOTH\n"}},
    // AREA lines.
    {kOrigin + "AREA x NAME C:\\P\n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "AREA 10\n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "AREA \n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "AREA 10 NAME\n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "AREA 10 NAME \t\n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "AREA 123456 NAME C:\\P\n", 2, "incorrect AREA parameter", kAreaHelp},
    {kOrigin + "AREA 10\tNAME C:\\P\n", 2, "incorrect AREA parameter", kAreaHelp},
    // Only a blank ends the name; a tab is part of it.
    {kOrigin + "AREA 10 NAME\tC:\\P\n", 2, "incorrect AREA parameter", kAreaHelp},
    // Only a blank may follow the AKA digit.
    {kOrigin + "AKA 1\t2:280/5\n", 2, "Incorrect AKA number", {}},
    {kOrigin + "AREA 10 " + std::string(20, 'N') + "\n", 2, "incorrect AREA parameter", kAreaHelp},
    // PACKET_PASSWORD: the node's, at most the 8 characters of the packet
    // header's field; the errors never repeat the value.
    {kOrigin + "PACKET_PASSWORD secret\nNODE 2:280/1\n",
     2,
     "PACKET_PASSWORD must follow a NODE line",
     {}},
    {kOrigin + "AKA 1 2:280/9\nPACKET_PASSWORD secret\n",
     3,
     "PACKET_PASSWORD must follow a NODE line",
     {}},
    {kOrigin + "NODE 2:280/1\nTAG x\nPACKET_PASSWORD 123456789\n",
     4,
     "PACKET_PASSWORD too long, max is 8 characters!",
     {}},
    {kOrigin + "NODE 2:280/1\nPACKET_PASSWORD two words\n",
     3,
     "PACKET_PASSWORD too long, max is 8 characters!",
     {}},
    {kOrigin + "NODE 2:280/1\nPACKET_PASSWORD \t \n", 3, "PACKET_PASSWORD without data", {}},
    // ROUTE: an address, and once the file is read, that of a NODE; the error
    // names the ROUTE line, not the last one.
    {kOrigin + "ROUTE\t2:281/5\nNODE 2:280/1\nNODE 2:281/5.1\nAREA 1 A P\n", 2,
     "ROUTE 2:281/5 is no configured NODE", kRouteHelp},
    {kOrigin + "NODE 2:281/5\nROUTE 281/5\nROUTE 1:281/5\n", 4,
     "ROUTE 1:281/5 is no configured NODE", kRouteHelp},
    {kOrigin + "ROUTE 2:281\nNODE 2:281/5\n", 2, "incorrect ROUTE parameter", kRouteHelp},
    {kOrigin + "ROUTE 2:281/5 1,2\nNODE 2:281/5\n", 2, "incorrect ROUTE parameter", kRouteHelp},
    {kOrigin + "ROUTE \nNODE 2:281/5\n", 2, "incorrect ROUTE parameter", kRouteHelp},
    {kOrigin + "NODE 2:281/5\nROUTE 2:281/65536\n", 3, kAddressNumberError, {}},
    // A fault after an earlier fault-free NUL-ended line.
    {kOrigin + std::string("TAG x\0garbage\n", 14) + "? x\n", 3, "invalid command ?", kCommandHelp},
};

TEST(ReadConfigText, Errors) {
  for (const ErrorCase& c : kErrorCases) {
    // PrintToString makes tabs, newlines and NUL bytes visible in a failure message, and the cut
    // at 80 keeps the 5001-character case from flooding it.
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 80)));
    Config cfg;
    // Each case gets a fresh Config, so nothing read before one fault can influence the next case.
    ReadResult r = read_config_text(c.text, cfg);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.line, c.line);
    EXPECT_EQ(r.error.text, c.error);
    EXPECT_EQ(r.error.help_lines, c.help);
    // These faults lie in the text itself, which is passed in memory, so the flag must stay clear.
    EXPECT_FALSE(r.error.system_error);
    EXPECT_TRUE(r.warnings.empty());
  }
}

TEST(ReadConfigText, ErrorPrefix) {
  EXPECT_EQ(error_prefix(7), "ERROR in MARLVEX.CFG line 7 : ");
  EXPECT_EQ(error_prefix(0), "ERROR in MARLVEX.CFG line 0 : ");
}

struct ResultCase {
  // Shown by SCOPED_TRACE, so a failing expectation inside check can be traced to its case.
  std::string name;
  std::string text;
  // The function returns void because the ASSERT macros need that. A failed ASSERT in it leaves
  // just this function, and the loop goes on with the next case.
  std::function<void(const Config&)> check;
};

// 64 is the longest directory the reader keeps, so one more character is enough to show the cut.
std::string dir64(char c) { return std::string(64, c); }

// The texts must be read without error or warning; the loop checks that before it calls check. A
// case that should warn therefore needs a test of its own, as the ROUTE without BINKLEY has.
const ResultCase kResultCases[] = {
    {"defaults and pseudo-areas", kOrigin,
     [](const Config& c) {
       // An address written without a point gets point 0.
       EXPECT_EQ(c.origin, (FtnAddress{2, 280, 5, 0}));
       EXPECT_EQ(c.tag, "");
       EXPECT_EQ(c.domain, kDefaultDomain);
       EXPECT_EQ(c.zip, "PKZIP");
       EXPECT_EQ(c.unarc, "PKXARC");
       EXPECT_EQ(c.interface, Interface::kFrontDoor);
       EXPECT_EQ(c.net_toss, NetToss::kPcboard);
       EXPECT_FALSE(c.network);
       EXPECT_TRUE(c.ignore_echo);
       EXPECT_FALSE(c.no_bell);
       EXPECT_EQ(c.dupe_check, 200);
       EXPECT_EQ(c.max_msgs, 9999);
       // The counts cover configured entries, so the two areas added by the reader don't show up
       // in area_count.
       EXPECT_EQ(c.node_count(), 0);
       EXPECT_EQ(c.aka_count(), 0);
       EXPECT_EQ(c.area_count, 0);
       // The net mail and lost mail areas are appended even when no AREA line exists. Code that
       // walks areas by its size, and not by area_count, meets them too.
       ASSERT_EQ(c.areas.size(), 2u);
       EXPECT_EQ(c.areas[0].name, "NET_MAIL");
       EXPECT_EQ(c.areas[0].base_dir, "");
       EXPECT_EQ(c.areas[0].base_file, "MATRIX");
       EXPECT_EQ(c.areas[1].name, "LOST_MAIL");
       EXPECT_EQ(c.areas[1].base_dir, "");
       EXPECT_EQ(c.areas[1].base_file, "LOST");
       for (const AreaEntry& a : c.areas) {
         // Both added areas carry number 0, so they can't be told apart by number.
         EXPECT_EQ(a.number, 0);
         EXPECT_EQ(a.base_mode, BaseMode::kNormal);
         EXPECT_EQ(a.level, 0);
       }
     }},
    {"keywords in any case, values after blanks or tabs",
     "origin\t\t1:2/3.4\nTag  My BBS ; comment  \nCompress ARJ\n",
     [](const Config& c) {
       EXPECT_EQ(c.origin, (FtnAddress{1, 2, 3, 4}));
       // White space before the value is dropped, but blanks after it stay, and a semicolon inside
       // the value doesn't start a comment.
       EXPECT_EQ(c.tag, "My BBS ; comment  ");
     }},
    {"a single-word line is skipped, whatever the word",
     "ORIGIN\nTAG\nWHATEVER\n" + kOrigin + "NONSENSE\n",
     [](const Config& c) {
       // A keyword without anything after it is skipped before its name is looked at, so WHATEVER
       // is no error. "ORIGIN" followed by a blank is different: it counts as a keyword with an
       // empty value and fails.
       EXPECT_EQ(c.origin, (FtnAddress{2, 280, 5, 0}));
     }},
    {"a later line overrides an earlier one", kOrigin + "TAG first\nTAG second\nORIGIN 3:1/1\n",
     [](const Config& c) {
       EXPECT_EQ(c.tag, "second");
       EXPECT_EQ(c.origin, (FtnAddress{3, 1, 1, 0}));
     }},
    {"text limits",
     kOrigin + "TAG " + std::string(70, 't') + "\nDOMAIN " + std::string(25, 'd') + "\nSYSOP " +
         std::string(40, 's') + "\nZIP " + std::string(70, 'z') + "\n",
     [](const Config& c) {
       // Text that is too long is cut without an error or a warning: 70 characters to 64 here, 25
       // to 20 for the domain, 40 to 29 for the sysop and 70 to 64 for the program.
       EXPECT_EQ(c.tag, std::string(64, 't'));
       EXPECT_EQ(c.domain, std::string(20, 'd'));
       EXPECT_EQ(c.sysop, std::string(29, 's'));
       EXPECT_EQ(c.zip, std::string(64, 'z'));
     }},
    {"programs keep their case, no backslash",
     kOrigin + "ZIP zip -j\nARC arc\nARJ arj\nLZH lha\nUNZIP unzip -o\nUNARC xarc\n"
               "UNARJ unarj\nUNLZH lha x\n",
     [](const Config& c) {
       // The blank and the option after it belong to the value, so a program line can carry
       // arguments.
       EXPECT_EQ(c.zip, "zip -j");
       EXPECT_EQ(c.arc, "arc");
       EXPECT_EQ(c.arj, "arj");
       EXPECT_EQ(c.lzh, "lha");
       EXPECT_EQ(c.unzip, "unzip -o");
       EXPECT_EQ(c.unarc, "xarc");
       EXPECT_EQ(c.unarj, "unarj");
       EXPECT_EQ(c.unlzh, "lha x");
     }},
    {"directories end with the separator of their form",
     kOrigin + "NET_MAIL C:\\PCB\\NET\nLOST_MAIL C:\\PCB\\LOST\\\nMAIL /srv/ftn/mail\n"
               "PCBOARD C:\\PCB\nFRONTDOOR C:\\FD\nWORK C:\\W\nBAD C:\\B\nPACKET C:\\P\n"
               "FILE C:\\F\n",
     [](const Config& c) {
       EXPECT_EQ(c.net_mail, "C:\\PCB\\NET\\");
       // A separator is added without looking for one already there, so a directory written with a
       // backslash at its end gets a second one.
       EXPECT_EQ(c.lost_mail, "C:\\PCB\\LOST\\\\");
       // A path written with slashes gets a slash at its end, not a backslash.
       EXPECT_EQ(c.mail, "/srv/ftn/mail/");
       EXPECT_EQ(c.pcboard, "C:\\PCB\\");
       EXPECT_EQ(c.frontdoor, "C:\\FD\\");
       EXPECT_EQ(c.work, "C:\\W\\");
       EXPECT_EQ(c.bad, "C:\\B\\");
       EXPECT_EQ(c.packet, "C:\\P\\");
       EXPECT_EQ(c.file, "C:\\F\\");
       // There is no AREA line, so area_count is 0 and the two added areas sit at index 0 and 1.
       // They take their directories from NET_MAIL and LOST_MAIL.
       EXPECT_EQ(c.areas[c.area_count].base_dir, "C:\\PCB\\NET\\");
       EXPECT_EQ(c.areas[c.area_count + 1].base_dir, "C:\\PCB\\LOST\\\\");
     }},
    {"a 64-character directory keeps all 64, a 65th is dropped",
     kOrigin + "WORK " + dir64('w') + "\nFILE " + dir64('f') + "X\n",
     [](const Config& c) {
       // The separator comes on top of the limit, so the stored text can reach 65 characters.
       EXPECT_EQ(c.work, dir64('w') + "\\");
       EXPECT_EQ(c.file, dir64('f') + "\\");
     }},
    {"enumerations",
     kOrigin + "INTERFACE binkley\nNET_TOSS BOTH extra\nNETWORK ON\n"
               "IGNORE_ECHO off\nNO_BELL ON\n",
     [](const Config& c) {
       // The word is compared in upper case and ends at the first blank, which is why "binkley"
       // and "BOTH extra" are accepted.
       EXPECT_EQ(c.interface, Interface::kBinkley);
       EXPECT_EQ(c.net_toss, NetToss::kBoth);
       EXPECT_TRUE(c.network);
       EXPECT_FALSE(c.ignore_echo);
       EXPECT_TRUE(c.no_bell);
     }},
    {"enumeration words", kOrigin + "INTERFACE NONE\nNET_TOSS FRONTDOOR\n",
     [](const Config& c) {
       EXPECT_EQ(c.interface, Interface::kNone);
       EXPECT_EQ(c.net_toss, NetToss::kFrontDoor);
     }},
    {"numbers", kOrigin + "DUPE_CHECK 9999\nMAX_MSGS 0\n",
     [](const Config& c) {
       // 9999 is the largest value the four-character limit allows.
       EXPECT_EQ(c.dupe_check, 9999);
       EXPECT_EQ(c.max_msgs, 0);
     }},
    {"numbers: the leading digits", kOrigin + "DUPE_CHECK 12ab\nMAX_MSGS x\n",
     [](const Config& c) {
       // Digits are read up to the first other character, so 12ab gives 12 and x gives 0, neither
       // being an error.
       EXPECT_EQ(c.dupe_check, 12);
       EXPECT_EQ(c.max_msgs, 0);
     }},
    {"nodes with details and area lists",
     "SYSOP Global Sysop\n" + kOrigin +
         "NODE 2:280/1 1,3,5-7\nSYSOP Joe Sysop\npassword secret\nNODE_LEVEL 10\n"
         "COMPRESS arj ;x\nFLOW_TYPE crash\nUSE_AKA 3\n\n  NODE 2:280/2.4 10\nPASSWORD Two\n"
         "COMPRESS LZH\nFLOW_TYPE HOLD\nNODE 281/3\nFLOW_TYPE IMMEDIATE\nCOMPRESS ARC\n",
     [](const Config& c) {
       // A SYSOP line before the first NODE sets the global name; after a NODE it sets that node's
       // name and leaves the global one alone.
       EXPECT_EQ(c.sysop, "Global Sysop");
       ASSERT_EQ(c.node_count(), 3);
       const NodeEntry& a = c.nodes[0];
       EXPECT_EQ(a.address, (FtnAddress{2, 280, 1, 0}));
       // The range 5-7 is expanded to single numbers, in the order written.
       EXPECT_EQ(a.area_list, (std::vector<std::uint16_t>{1, 3, 5, 6, 7}));
       EXPECT_EQ(a.area_count, 5);
       EXPECT_EQ(a.sysop_name, "Joe Sysop");
       EXPECT_EQ(a.sysop_name_length, 9);
       // The node password is stored in upper case, although both the keyword and the value are
       // written in lower case here.
       EXPECT_EQ(a.password, "SECRET");
       EXPECT_EQ(a.level, 10);
       EXPECT_EQ(a.compress, Compress::kArj);
       EXPECT_EQ(a.flow_type, FlowType::kCrash);
       EXPECT_EQ(a.use_aka, 3);
       // Counts from 0, unlike the line of an error: SYSOP is 0, ORIGIN 1 and this NODE 2.
       EXPECT_EQ(a.config_line, 2);
       EXPECT_TRUE(a.carries(6));
       EXPECT_FALSE(a.carries(4));
       const NodeEntry& b = c.nodes[1];
       EXPECT_EQ(b.address, (FtnAddress{2, 280, 2, 4}));
       EXPECT_EQ(b.area_list, (std::vector<std::uint16_t>{10}));
       EXPECT_EQ(b.password, "TWO");
       // Details don't carry over from the node before; a new NODE starts with its own empty
       // fields.
       EXPECT_EQ(b.sysop_name, "");
       EXPECT_EQ(b.sysop_name_length, 0);
       EXPECT_EQ(b.compress, Compress::kLzh);
       EXPECT_EQ(b.flow_type, FlowType::kHold);
       EXPECT_EQ(b.use_aka, 0);
       EXPECT_EQ(b.level, 0);
       // Nine lines come before this NODE; the empty line in front of it is not counted.
       EXPECT_EQ(b.config_line, 9);
       const NodeEntry& d = c.nodes[2];
       // The line says 281/3 without a zone, and the address comes out in zone 2.
       EXPECT_EQ(d.address, (FtnAddress{2, 281, 3, 0}));
       EXPECT_TRUE(d.area_list.empty());
       EXPECT_EQ(d.area_count, 0);
       EXPECT_EQ(d.flow_type, FlowType::kImmediate);
       EXPECT_EQ(d.compress, Compress::kArc);
       EXPECT_EQ(d.config_line, 13);
     }},
    {"node details: limits, USE_AKA forms",
     kOrigin + "NODE 1/1 ,\t\nSYSOP " + std::string(35, 's') + "\nPASSWORD " +
         std::string(25, 'p') + "\nUSE_AKA x\nNODE 1/2\nUSE_AKA 5 rest\nNODE 1/3\nUSE_AKA\t\n",
     [](const Config& c) {
       ASSERT_EQ(c.node_count(), 3);
       // A list made of separators alone is valid and empty.
       EXPECT_TRUE(c.nodes[0].area_list.empty());
       EXPECT_EQ(c.nodes[0].sysop_name, std::string(29, 's'));
       EXPECT_EQ(c.nodes[0].sysop_name_length, 29);
       // Cut from 25 to 20 characters and turned to upper case.
       EXPECT_EQ(c.nodes[0].password, std::string(20, 'P'));
       EXPECT_EQ(c.nodes[0].use_aka, 0);
       EXPECT_EQ(c.nodes[1].use_aka, 5);
       // The tab after USE_AKA makes this a line with an empty value, not a skipped single word,
       // and the empty value reads as 0.
       EXPECT_EQ(c.nodes[2].use_aka, 0);
       // The SYSOP line follows a NODE, so the global name stays empty.
       EXPECT_EQ(c.sysop, "");
     }},
    {"packet passwords: as written, blanks after them dropped, per node",
     kOrigin + "NODE 2:280/1\nPACKET_PASSWORD SeCr8 \t\nNODE 2:280/2\nNODE 2:280/3\n"
               "packet_password 12345678\nPACKET_PASSWORD\t a b\n",
     [](const Config& c) {
       ASSERT_EQ(c.node_count(), 3);
       // Unlike the other password, this one keeps its letter case, and the blank and tab after it
       // are dropped before its length matters.
       EXPECT_EQ(c.nodes[0].packet_password, "SeCr8");
       EXPECT_EQ(c.nodes[0].password, "") << "the AreaFix password is another one";
       EXPECT_EQ(c.nodes[1].packet_password, "");
       // A blank inside the value is kept.
       EXPECT_EQ(c.nodes[2].packet_password, "a b") << "a later line overrides";
     }},
    {"the largest address numbers", "ORIGIN 65535:65535/65535.65535\nNODE 0:0/0 1\n",
     [](const Config& c) {
       // 65535 is kept as an unsigned value in the address; address_text would print the parts
       // after the zone as -1.
       EXPECT_EQ(c.origin, (FtnAddress{65535, 65535, 65535, 65535}));
       ASSERT_EQ(c.node_count(), 1);
       EXPECT_EQ(c.nodes[0].address, (FtnAddress{0, 0, 0, 0}));
     }},
    {"a NODE area list of a wide range is capped at 1026",
     kOrigin + "NODE 2:280/5 1-65535 and garbage after it\n",
     [](const Config& c) {
       ASSERT_EQ(c.node_count(), 1);
       // The cap is reached inside the range 1-65535, so the words after it are not parsed and
       // raise no error.
       EXPECT_EQ(c.nodes[0].area_list.size(), 1026u);
       EXPECT_EQ(c.nodes[0].area_count, 1026);
       EXPECT_EQ(c.nodes[0].area_list.back(), 1026);
     }},
    {"AKAs with domains and tags",
     kOrigin +
         "AKA 0 2:280/5.1\nAKA_TAG Point origin\nDOMAIN fidonet.org\nAKA 3 21:1/100\n"
         "AKA_DOMAIN fsxnet\nAKA 3 1:2/3.4 ignored\nAKA_TAG " +
         std::string(90, 'o') + "\nAKA_DOMAIN " + std::string(30, 'x') +
         "\nAKA  7 \t 4/5\nAKA x 1/1\n",
     [](const Config& c) {
       EXPECT_EQ(c.domain, "fidonet.org");
       ASSERT_EQ(c.aka_count(), 5);
       EXPECT_EQ(c.akas[0].number, 0);
       EXPECT_EQ(c.akas[0].address, (FtnAddress{2, 280, 5, 1}));
       EXPECT_EQ(c.akas[0].origin_text, "Point origin");
       // The domain is fixed when the AKA line is read. This AKA comes before the DOMAIN line and
       // keeps the default, while the one with number 7 comes later and gets fidonet.org.
       EXPECT_EQ(c.akas[0].domain, kDefaultDomain);
       EXPECT_EQ(c.akas[1].number, 3);
       EXPECT_EQ(c.akas[1].address, (FtnAddress{21, 1, 100, 0}));
       EXPECT_EQ(c.akas[1].domain, "fsxnet");
       EXPECT_EQ(c.akas[1].origin_text, "");
       // Text after an address with a point is accepted here, whereas "AKA 1 2:280/5 x", without a
       // point, is listed as an error.
       EXPECT_EQ(c.akas[2].address, (FtnAddress{1, 2, 3, 4}));
       // The tag is cut from 90 characters to 79, and the AKA domain below from 30 to 20.
       EXPECT_EQ(c.akas[2].origin_text, std::string(79, 'o'));
       EXPECT_EQ(c.akas[2].domain, std::string(20, 'x'));
       EXPECT_EQ(c.akas[3].number, 7);
       // Without a zone the address gets zone 2, not zone 1 of the AKA line before it.
       EXPECT_EQ(c.akas[3].address, (FtnAddress{2, 4, 5, 0}));
       EXPECT_EQ(c.akas[3].domain, "fidonet.org");
       // The line has x in place of the digit, which reads as 0 and is not an error.
       EXPECT_EQ(c.akas[4].number, 0);
       // Two AKAs carry number 3. The table accepts duplicates, and the lookup returns the earlier
       // one.
       EXPECT_EQ(c.aka_by_number(3), &c.akas[1]);
     }},
    {"areas",
     kOrigin + "AREA 10 fido.test C:\\PCB\\TEST DUPE\nAREA_MSGS TESTMSGS\nAREA_LEVEL 20\n"
               "AREA 11 fido.chat C:\\PCB\\CHAT NOBASE\nAREA 12 LOCAL \t C:\\PCB\\LOCAL\n"
               "AREA 13 X /srv/x dupe trailing words\nAREA 14 Y P DUPECHECK\n"
               "AREA  99999  Z  P  \n",
     [](const Config& c) {
       ASSERT_EQ(c.area_count, 6);
       // Six configured areas plus the two added ones.
       ASSERT_EQ(c.areas.size(), 8u);
       const AreaEntry& a = c.areas[0];
       EXPECT_EQ(a.number, 10);
       // The name is turned to upper case, while the path keeps its letters, as /srv/x below
       // shows.
       EXPECT_EQ(a.name, "FIDO.TEST");
       EXPECT_EQ(a.base_dir, "C:\\PCB\\TEST");
       // Taken from the AREA_MSGS line that follows; an area without such a line keeps MSGS.
       EXPECT_EQ(a.base_file, "TESTMSGS");
       EXPECT_EQ(a.base_mode, BaseMode::kDupeCheck);
       EXPECT_EQ(a.level, 20);
       EXPECT_EQ(a.export_pointer, 0);
       EXPECT_EQ(c.areas[1].name, "FIDO.CHAT");
       EXPECT_EQ(c.areas[1].base_mode, BaseMode::kNoBase);
       EXPECT_EQ(c.areas[1].base_file, "MSGS");
       EXPECT_EQ(c.areas[1].level, 0);
       EXPECT_EQ(c.areas[2].base_dir, "C:\\PCB\\LOCAL");
       EXPECT_EQ(c.areas[2].base_mode, BaseMode::kNormal);
       EXPECT_EQ(c.areas[3].base_mode, BaseMode::kDupeCheck);
       EXPECT_EQ(c.areas[3].base_dir, "/srv/x");
       // DUPECHECK is not taken for DUPE: the whole word is compared, and this one ends up in the
       // same mode as NOBASE.
       EXPECT_EQ(c.areas[4].base_mode, BaseMode::kNoBase);
       // 99999 wraps to 34463 as an unsigned 16-bit value, which is 34463 - 65536 = -31073 in the
       // signed number field.
       EXPECT_EQ(c.areas[5].number, static_cast<std::int16_t>(34463));
       // Blanks after the path don't count as a mode word.
       EXPECT_EQ(c.areas[5].base_mode, BaseMode::kNormal);
       EXPECT_EQ(c.areas[6].name, "NET_MAIL");
       EXPECT_EQ(c.areas[7].name, "LOST_MAIL");
     }},
    {"AREA: long name and path run on into the next field",
     kOrigin + "AREA 1 " + std::string(20, 'n') + "C:\\PATH\nAREA 2 N " + dir64('p') +
         "dupe\nAREA 3 N " + dir64('q') + "\nAREA_MSGS " + std::string(15, 'M') + "\n",
     [](const Config& c) {
       ASSERT_EQ(c.area_count, 3);
       // The name field ends after 20 characters even without a blank, and what follows is read as
       // the path.
       EXPECT_EQ(c.areas[0].name, std::string(20, 'N'));
       EXPECT_EQ(c.areas[0].base_dir, "C:\\PATH");
       EXPECT_EQ(c.areas[1].base_dir, dir64('p'));
       // The path field works the same way: after 64 characters the next letters, dupe, are read
       // as the mode.
       EXPECT_EQ(c.areas[1].base_mode, BaseMode::kDupeCheck);
       EXPECT_EQ(c.areas[2].base_dir, dir64('q'));
       EXPECT_EQ(c.areas[2].base_mode, BaseMode::kNormal);
       // The base file name is cut from 15 characters to 12.
       EXPECT_EQ(c.areas[2].base_file, std::string(12, 'M'));
     }},
    {"detail lines before their first entry are ignored",
     kOrigin + "PASSWORD x\nNODE_LEVEL 99999\nCOMPRESS BOGUS\nFLOW_TYPE BOGUS\nUSE_AKA 123\n"
               "AKA_TAG x\nAKA_DOMAIN x\nAREA_MSGS x\nAREA_LEVEL 99999\nSYSOP The Sysop\n"
               "NODE 1/1\nAREA 1 A P\nAKA 1 1/2\n",
     [](const Config& c) {
       // The detail lines above include values that would be errors after an entry, such as
       // NODE_LEVEL 99999 and COMPRESS BOGUS. Before the first entry they are not checked at all.
       EXPECT_EQ(c.sysop, "The Sysop");
       ASSERT_EQ(c.node_count(), 1);
       EXPECT_EQ(c.nodes[0].password, "");
       EXPECT_EQ(c.nodes[0].sysop_name, "");
       // Eleven lines come before the NODE, counted from 0. Ignored detail lines still count.
       EXPECT_EQ(c.nodes[0].config_line, 11);
       ASSERT_EQ(c.aka_count(), 1);
       EXPECT_EQ(c.akas[0].origin_text, "");
       // The AKA_DOMAIN line came before the AKA, so it must not be saved up for it.
       EXPECT_EQ(c.akas[0].domain, kDefaultDomain);
       ASSERT_EQ(c.area_count, 1);
       EXPECT_EQ(c.areas[0].base_file, "MSGS");
     }},
    {"ROUTE names a NODE given before or after it, in its own letter case",
     kOrigin + "INTERFACE BINKLEY\nroute 281/5\nNODE 2:280/1\nNODE 2:281/5 1\n",
     [](const Config& c) {
       ASSERT_TRUE(c.route.has_value());
       // The ROUTE line comes before its NODE, so the match can't be made until the whole text is
       // read. The short form 281/5 matches the node 2:281/5.
       EXPECT_EQ(address_text(*c.route), "2:281/5");
     }},
    {"a later ROUTE replaces an earlier one",
     kOrigin + "INTERFACE BINKLEY\nNODE 2:280/1\nNODE 2:280/3.7\nROUTE 2:280/1\nROUTE 2:280/3.7\n",
     [](const Config& c) {
       ASSERT_TRUE(c.route.has_value());
       // The point takes part in the match: the node is 2:280/3.7 and the route names it in full.
       EXPECT_EQ(address_text(*c.route), "2:280/3.7");
     }},
    {"no ROUTE, no route", kOrigin + "NODE 2:280/1\n",
     [](const Config& c) { EXPECT_FALSE(c.route.has_value()); }},
    {"a line of exactly 1024 characters is read", kOrigin + "TAG " + std::string(1020, 'x') + "\n",
     [](const Config& c) { EXPECT_EQ(c.tag, std::string(64, 'x')); }},
    {"a NUL byte ends a line's text", kOrigin + std::string("TAG ab\0cd\n", 10),
     [](const Config& c) { EXPECT_EQ(c.tag, "ab"); }},
    {"a lone CR stays in the value", kOrigin + "TAG abc\r\n\rDOMAIN d\n",
     [](const Config& c) {
       // A CR before the newline is part of the value, but one at the start of the next line is
       // skipped as white space, so DOMAIN is still recognised.
       EXPECT_EQ(c.tag, "abc\r");
       EXPECT_EQ(c.domain, "d");
     }},
};

TEST(ReadConfigText, Results) {
  for (const ResultCase& c : kResultCases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    ReadResult r = read_config_text(c.text, cfg);
    // A case that fails to read ends the whole loop, so later cases are not run; the streamed line
    // and message tell where the reader stopped.
    ASSERT_TRUE(r.ok) << r.error.line << ": " << r.error.text;
    EXPECT_TRUE(r.warnings.empty());
    // Holds for any accepted text: configured areas first, then the net mail and lost mail areas.
    ASSERT_EQ(cfg.areas.size(), static_cast<std::size_t>(cfg.area_count) + 2);
    c.check(cfg);
  }
}

TEST(ReadConfigText, RouteWithoutBinkleyIsKeptAndWarnedAbout) {
  // The empty string stands for a text without an INTERFACE line, where FrontDoor is the default.
  for (const char* interface : {"", "INTERFACE FRONTDOOR\n", "INTERFACE NONE\n"}) {
    SCOPED_TRACE(interface);
    Config cfg;
    // A route left from earlier, naming an address that is no NODE in the text, must be replaced
    // by the new one.
    cfg.route = FtnAddress{2, 1, 1, 0};
    ReadResult r = read_config_text(kOrigin + interface + "NODE 2:281/5\nROUTE 2:281/5\n", cfg);
    ASSERT_TRUE(r.ok) << r.error.text;
    ASSERT_TRUE(cfg.route.has_value());
    EXPECT_EQ(address_text(*cfg.route), "2:281/5");
    // The route is stored all the same; the warning tells the user that it has no effect on where
    // netmail goes.
    EXPECT_EQ(r.warnings, std::vector<std::string>{"ROUTE is used with INTERFACE BINKLEY only: "
                                                   "netmail goes to the MAIL folder"});
  }
  // A second reading into the same configuration starts without a route.
  Config cfg;
  // This route matches no NODE in the new text. It must be cleared at the start, not checked and
  // refused.
  cfg.route = FtnAddress{2, 281, 5, 0};
  ASSERT_TRUE(read_config_text(kOrigin, cfg).ok);
  EXPECT_FALSE(cfg.route.has_value());
}

TEST(ReadConfigText, StartsFromEmptyDirectoriesAndTables) {
  Config cfg;
  cfg.work = "stale";
  cfg.bad = "stale";
  cfg.nodes.resize(3);
  // Five old areas must disappear; the result holds just the two added ones, which the accessors
  // below find by way of area_count.
  cfg.areas.resize(5);
  ReadResult r = read_config_text(kOrigin, cfg);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(cfg.work, "");
  EXPECT_EQ(cfg.bad, "");
  EXPECT_EQ(cfg.node_count(), 0);
  EXPECT_EQ(cfg.area_count, 0);
  EXPECT_EQ(cfg.net_mail_area().name, "NET_MAIL");
  EXPECT_EQ(cfg.lost_mail_area().name, "LOST_MAIL");
}

TEST(ReadConfigText, NodeTableFull) {
  std::string text = kOrigin;
  // 32 nodes, two more than the table holds, each with a detail line that must not land on the
  // wrong entry.
  for (int i = 1; i <= 32; ++i) text += "NODE 2:280/" + std::to_string(i) + "\nPASSWORD p\n";
  // Once the table is full, a NODE line is dropped unread, and details after it are dropped as
  // well. Each of these lines would otherwise raise an error or change a value.
  text +=
      "NODE garbage is not even looked at\nCOMPRESS BOGUS\nSYSOP late\n"
      "PACKET_PASSWORD far_too_long\n";
  Config cfg;
  ReadResult r = read_config_text(text, cfg);
  ASSERT_TRUE(r.ok) << r.error.text;
  ASSERT_EQ(cfg.node_count(), 30);
  EXPECT_EQ(cfg.nodes[29].address.node, 30);
  EXPECT_EQ(cfg.nodes[29].password, "P");
  // If detail lines after a dropped NODE went to the last stored entry, "late" would show up here.
  EXPECT_EQ(cfg.nodes[29].sysop_name, "");
  EXPECT_EQ(cfg.nodes[29].packet_password, "");
  // Nor does the late SYSOP line fall back to the global name.
  EXPECT_EQ(cfg.sysop, "");
  // Three NODE lines were dropped, but the table is reported once.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("max is 30 nodes"), std::string::npos) << r.warnings[0];
}

TEST(ReadConfigText, AkaTableFull) {
  std::string text = kOrigin;
  // The AKAs share number 1, since the limit concerns entries and not numbers.
  for (int i = 1; i <= 11; ++i) text += "AKA 1 2:280/" + std::to_string(i) + "\nAKA_TAG t\n";
  text += "AKA_DOMAIN late\n";
  Config cfg;
  ReadResult r = read_config_text(text, cfg);
  ASSERT_TRUE(r.ok) << r.error.text;
  ASSERT_EQ(cfg.aka_count(), 10);
  // The late AKA_DOMAIN follows the dropped eleventh AKA and must not reach the tenth.
  EXPECT_EQ(cfg.akas[9].domain, kDefaultDomain);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("max is 10 AKAs"), std::string::npos) << r.warnings[0];
}

TEST(ReadConfigText, AreaTableFullAndAllWarnings) {
  std::string text = kOrigin + "NET_MAIL C:\\NET\n";
  // Two more areas than the limit of 1024.
  for (int i = 1; i <= 1026; ++i)
    text += "AREA " + std::to_string(i) + " A" + std::to_string(i) + " P\n";
  text += "AREA_MSGS late\n";
  for (int i = 0; i <= 31; ++i) text += "NODE 1/" + std::to_string(i) + "\n";
  for (int i = 0; i <= 10; ++i) text += "AKA 1 1/" + std::to_string(i) + "\n";
  Config cfg;
  ReadResult r = read_config_text(text, cfg);
  ASSERT_TRUE(r.ok) << r.error.text;
  ASSERT_EQ(cfg.area_count, 1024);
  // 1024 configured areas plus the two added ones, which have their place even when the table is
  // full.
  ASSERT_EQ(cfg.areas.size(), 1026u);
  EXPECT_EQ(cfg.areas[1023].name, "A1024");
  // The late AREA_MSGS line belongs to a dropped area, so the last stored one keeps its default.
  EXPECT_EQ(cfg.areas[1023].base_file, "MSGS");
  EXPECT_EQ(cfg.net_mail_area().name, "NET_MAIL");
  EXPECT_EQ(cfg.net_mail_area().base_dir, "C:\\NET\\");
  EXPECT_EQ(&cfg.net_mail_area(), &cfg.areas[1024]);
  EXPECT_EQ(cfg.lost_mail_area().name, "LOST_MAIL");
  // The warnings come in a fixed order of nodes, AKAs and areas, although the AREA lines overflow
  // first in this text.
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_NE(r.warnings[0].find("max is 30 nodes"), std::string::npos);
  EXPECT_NE(r.warnings[1].find("max is 10 AKAs"), std::string::npos);
  EXPECT_NE(r.warnings[2].find("max is 1024 areas"), std::string::npos);
}

TEST(ReadConfigText, ErrorAfterATableIsFullStillStops) {
  std::string text = kOrigin;
  // 31 nodes, one more than fits, so a warning would be due if the reading succeeded.
  for (int i = 0; i <= 30; ++i) text += "NODE 1/" + std::to_string(i) + "\n";
  text += "DUPE_CHECK 10000\n";
  Config cfg;
  ReadResult r = read_config_text(text, cfg);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.line, 33);
  // A failed reading returns the error without the warning about the full table.
  EXPECT_TRUE(r.warnings.empty());
}

TEST(ReadConfigText, DetailLinesBeforeTheirEntryAreNotedAndChangeNothing) {
  Config cfg;
  ReadResult r = read_config_text(kOrigin +
                                      "PASSWORD SECRET\n"      // line 2
                                      "COMPRESS ARJ\n"         // line 3
                                      "AKA_TAG Nowhere\n"      // line 4
                                      "AREA_MSGS OTHER\n"      // line 5
                                      "NODE 2:281/5 1\n"
                                      "PASSWORD KEPT\n"        // belongs to the node
                                      "AREA 1 ECHO /bbs/echo\n"
                                      "AREA_LEVEL 10\n",       // belongs to the area
                                  cfg);
  ASSERT_TRUE(r.ok) << r.error.text;
  EXPECT_TRUE(r.warnings.empty()) << "a run reports nothing new";
  // Notes are kept apart from warnings. They count lines from 1, as errors do, and name the
  // keyword and the entry it needs, but not the value.
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "line 2: PASSWORD before the first NODE line is ignored",
                         "line 3: COMPRESS before the first NODE line is ignored",
                         "line 4: AKA_TAG before the first AKA line is ignored",
                         "line 5: AREA_MSGS before the first AREA line is ignored",
                     }));
  ASSERT_EQ(cfg.node_count(), 1);
  EXPECT_EQ(cfg.nodes[0].password, "KEPT");
  // ZIP is the default; the ARJ line came before the node and must not be applied to it later.
  EXPECT_EQ(cfg.nodes[0].compress, Compress::kZip);
  EXPECT_EQ(cfg.areas[0].base_file, "MSGS");
  EXPECT_EQ(cfg.areas[0].level, 10);
}

}  // namespace
}  // namespace marlvex::config
