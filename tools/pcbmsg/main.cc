// pcbmsg COMMAND ...: see kHelp below and each command's help.
#include <cstdio>
#include <cstring>
#include <string>

#include "tool.h"

namespace marlvex::pcbmsg {

namespace {

// Goes to standard output when help is asked for and to standard error when no command is given. A
// command added to the table in commands() needs its line here too.
constexpr const char kHelp[] =
    "Usage: pcbmsg COMMAND PATH ...\n"
    "A PCBoard message base tool. PATH is the MSGS file; its index is PATH.NDX,\n"
    "PATH.IDX (PCBoard 15) or both.\n"
    "\n"
    "Commands:\n"
    "  create PATH    make an empty message base\n"
    "  post PATH      append a message, its text from standard input\n"
    "  list PATH      one line per message\n"
    "  show PATH N    the header and text of message number N\n"
    "  kill PATH N    mark message number N killed\n"
    "  check PATH     verify the base; exit code 1 when it is damaged\n"
    "\n"
    "pcbmsg COMMAND --help shows the options of a command.\n"
    "Exit codes: 0 done, 1 failed or damage found, 2 usage error.\n";

// run_create tests all three paths whatever the options are. Since --no-ndx implies the .IDX,
// giving both options makes the same files as --no-ndx alone.
constexpr const char kCreateHelp[] =
    "Usage: pcbmsg create PATH [--idx] [--no-ndx]\n"
    "Makes an empty message base: PATH with its 128-byte base header (high\n"
    "message number 0, low 1, no active messages) and an empty index PATH.NDX.\n"
    "None of PATH, PATH.NDX and PATH.IDX may exist yet.\n"
    "\n"
    "Options:\n"
    "  --idx      also an empty PCBoard 15 index PATH.IDX\n"
    "  --no-ndx   the PATH.IDX index alone, without PATH.NDX\n";

// The defaults named here are set in PostOptions and post_options, so the two must change
// together. When a text is cut, run_post still posts it and reports the stored length on standard
// error.
constexpr const char kPostHelp[] =
    "Usage: pcbmsg post PATH [options] < TEXT\n"
    "Appends a message as a BBS user writes it, under the base lock, with its\n"
    "entry in each index the base has (PATH.NDX, PATH.IDX). The text\n"
    "comes from standard input; its line ends (LF, CR LF or CR) become the\n"
    "base's line end byte. A text over 32511 bytes is cut.\n"
    "\n"
    "Options:\n"
    "  --from NAME      sender (default SYSOP)\n"
    "  --to NAME        recipient (default ALL)\n"
    "  --subject TEXT   subject (default empty)\n"
    "  --private        a private message (default public)\n"
    "  --date MM-DD-YY  date (default today)\n"
    "  --time HH:MM     time (default now)\n"
    "  --no-echo        not an echomail message (no echo flag)\n"
    "Names are stored in upper case; names and subject keep 25 characters.\n";

// Only entries pointing outside the MSGS file are counted as damaged; killed and empty ones are
// passed over silently.
constexpr const char kListHelp[] =
    "Usage: pcbmsg list PATH\n"
    "Prints one line per message of the index (PATH.NDX, or PATH.IDX when there\n"
    "is no PATH.NDX): number, date, time, from, to, subject and status. Damaged\n"
    "index entries are skipped and counted.\n";

constexpr const char kShowHelp[] =
    "Usage: pcbmsg show PATH N\n"
    "Prints every header field of message number N (status, reference number,\n"
    "date, names, subject, reply, whether a password is set, active and echo\n"
    "flags) and its text, one text line per line. The password itself is never\n"
    "shown.\n";

constexpr const char kKillHelp[] =
    "Usage: pcbmsg kill PATH N\n"
    "Marks message number N killed as the BBS does, under the base lock: the\n"
    "active flag of its header, its PATH.NDX entry and its PATH.IDX record, and\n"
    "one active message fewer in the base header. The message stays in the\n"
    "files; readers pass over it.\n";

// Exit code 1 also results when one of the files cannot be read, in which case no fault list is
// printed.
constexpr const char kCheckHelp[] =
    "Usage: pcbmsg check PATH\n"
    "Verifies the base: the file lengths, the high, low and active numbers,\n"
    "the block counts of the messages, and every index entry against the\n"
    "header it points at. A PATH.IDX is verified too when there is one: its\n"
    "records against the headers (offsets, numbers, names, status, dates)\n"
    "and against PATH.NDX. Prints OK and exits 0 when the base is sound;\n"
    "otherwise prints each fault and exits 1.\n";

// One row of the command table. The two option lists are what parse_args is given for the command,
// and run receives the parsed arguments and returns the exit code.
struct Command {
  const char* name;
  const char* help;
  std::vector<std::string> value_options;
  std::vector<std::string> flag_options;
  int (*run)(const Args&);
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Each row is filled by position and must follow the field order of Command.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"create", kCreateHelp, {}, {"--idx", "--no-ndx"}, run_create},
      {"post",
       kPostHelp,
       {"--from", "--to", "--subject", "--date", "--time"},
       {"--private", "--no-echo"},
       run_post},
      {"list", kListHelp, {}, {}, run_list},
      {"show", kShowHelp, {}, {}, run_show},
      {"kill", kKillHelp, {}, {}, run_kill},
      {"check", kCheckHelp, {}, {}, run_check},
  };
  return table;
}

int dispatch(int argc, char** argv) {
  // Has to come first, because argv[1] is read right after it.
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return kUsage;
  }
  const std::string word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    std::fputs(kHelp, stdout);
    return kDone;
  }
  for (const Command& c : commands()) {
    if (word != c.name) continue;
    std::string error;
    // Skips the program name and the command word: "pcbmsg post MSGS --subject Out" has argc 5,
    // and the last 3 arguments are parsed.
    auto args = parse_args(argc - 2, argv + 2, c.value_options, c.flag_options, error);
    if (!args) return usage_error(c.name, error);
    // Help is answered before the command runs, so "create PATH --help" makes no files.
    if (args->help) {
      std::fputs(c.help, stdout);
      return kDone;
    }
    return c.run(*args);
  }
  // Reached only when no name matched, since a matching row returns from inside the loop.
  std::fprintf(stderr, "pcbmsg: unknown command \"%s\"\n", word.c_str());
  std::fputs("Try 'pcbmsg --help'.\n", stderr);
  return kUsage;
}

}  // namespace

}  // namespace marlvex::pcbmsg

int main(int argc, char** argv) { return marlvex::pcbmsg::dispatch(argc, argv); }
